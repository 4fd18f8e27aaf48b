// libFuzzer target: the emulator's whole server session (HTTP parsing, the size limits,
// the framing rules, routing, Emulator::handle and the answers' framing) over Beast's
// in-memory test stream, without sockets.
//
// Input: the first byte picks how many bytes each read returns (1 to 256, or everything
// at once); the rest is what a client sends on one connection, after which it closes
// its sending side.
//
// What must hold: no exception leaves the session; the session ends by itself once the
// input is used up; it holds no more than its read buffer allows; what it wrote parses
// as a sequence of complete HTTP/1.1 answers, each with a status in 200..599 and a JSON
// body (checked unless the input holds a HEAD request, whose answers carry no body).
//
// Inputs may add fault rules. The harness allows no delay (a rule asking for one is
// refused), so no input can read as a hang; the rules are cleared before each input.
// Rules of the kinds that break an answer on purpose (truncate-body, malformed-body)
// leave only the first two checks once one of them applied.
//
// VANTREL_FUZZ_SHOW=1 in the environment prints what the session wrote, for replaying.
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ServerContext.h"
#include "StreamSession.h"

namespace {

namespace em = vantrel::emulator;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

[[noreturn]] void fail(const char* what, std::string_view output) {
    std::fprintf(stderr, "SessionFuzzer: %s\n  output: '%.*s'\n", what,
                 static_cast<int>(output.size() > 600 ? 600 : output.size()), output.data());
    std::abort();
}

// Every answer is whole, parseable, in range and JSON; nothing follows the last one.
void checkAnswers(std::string_view output) {
    while (!output.empty()) {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(1024 * 1024);
        beast::error_code ec;
        const std::size_t used = parser.put(net::buffer(output.data(), output.size()), ec);
        if (ec || !parser.is_done()) {
            fail("the session wrote something that is not a whole HTTP answer", output);
        }
        const auto& answer = parser.get();
        if (answer.result_int() < 200 || answer.result_int() > 599) {
            fail("a status out of 200..599", output);
        }
        if (answer[http::field::content_type] != "application/json" ||
            nlohmann::json::parse(answer.body(), nullptr, false).is_discarded()) {
            fail("an answer without a JSON body", output);
        }
        output.remove_prefix(used);
    }
}

struct Harness;
bool answerBrokenOnPurpose(Harness& harness);

struct Harness {
    Harness() : emulator(config()), context(emulator, /*quiet=*/true, std::chrono::seconds(30)) {
        context.setWorkers(workers);
    }

    static em::EmulatorConfig config() {
        em::EmulatorConfig config;
        config.pbkdf2Iterations = 1;
        config.loopbackHostsOnly = true;
        config.limits.maxFaultDelay = std::chrono::milliseconds(0);
        return config;
    }

    const bool show = std::getenv("VANTREL_FUZZ_SHOW") != nullptr;
    em::Emulator emulator;
    em::WorkerPool workers{0, 0};  // no threads: each job runs at once
    em::ServerContext context;
};

// Whether a rule that spoils an answer by design applied, as the journal tells.
bool answerBrokenOnPurpose(Harness& harness) {
    const em::Response journal =
        harness.emulator.handle(em::Request{"GET", "/_emulator/requests", {}, {}});
    for (const auto& entry : nlohmann::json::parse(em::bodyText(journal))) {
        const std::string fault = entry.value("fault", "");
        if (fault == "truncate-body" || fault == "malformed-body") {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* const harness = new Harness;
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    if (size == 0) {
        return 0;
    }
    // State from earlier inputs would only make findings hard to replay.
    harness->emulator.handle(em::Request{"POST", "/_emulator/reset", {}, {}});
    harness->emulator.handle(em::Request{"DELETE", "/_emulator/faults", {}, {}});
    harness->emulator.handle(em::Request{"DELETE", "/_emulator/requests", {}, {}});

    net::io_context io;
    beast::test::stream server(io);
    beast::test::stream client(io);
    server.connect(client);
    if (data[0] != 0) {
        server.read_size(data[0]);
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    server.append(beast::string_view(input.data(), input.size()));
    client.close();  // the server reads the input, then the end of the stream

    std::make_shared<em::StreamSession>(std::move(server), harness->context)->start();
    io.run();  // an exception out of the session ends the run here: a finding
    const std::string_view output(client.str().data(), client.str().size());
    if (harness->show) {
        std::fprintf(stderr, "%.*s\n----\n", static_cast<int>(output.size()), output.data());
    }
    if (harness->context.connections().load() != 0) {
        fail("the session is still alive after its input ended", output);
    }
    if (input.find("HEAD") == std::string_view::npos && !answerBrokenOnPurpose(*harness)) {
        checkAnswers(output);
    }
    return 0;
}
