// Changes the bundled document on purpose, so that the conformance run must fail.
import { readFileSync, writeFileSync } from "node:fs";

const [path, how] = process.argv.slice(2);
const document = JSON.parse(readFileSync(path, "utf8"));
const server = document.components.schemas.ServerParameters;
if (how === "renamed-member") {
  server.properties.host = server.properties.server;
  delete server.properties.server;
  server.required = server.required.map((name) => (name === "server" ? "host" : name));
} else if (how === "wrong-type") {
  server.properties.port = { type: "string" };
} else {
  throw new Error(`no such break: ${how}`);
}
writeFileSync(path, JSON.stringify(document));
