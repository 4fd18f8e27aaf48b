/*
 * Runs a real nginx on two loopback ports, http and https, out of a temporary directory that holds
 * its certificate, configuration and logs. Construction does all the work in a fixed order:
 * certificate, configuration file, child process, then a wait until both ports accept. After that
 * the object only hands out its URLs and certificate path and reads the log files nginx writes.
 * The process id and the directory are the shared state, and both the destructor and a failed
 * start give them up through the same stop().
 */
#include "NginxPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "PeerProcess.h"

namespace vantrel {
namespace testing {

namespace fs = std::filesystem;

namespace {

const char* const kNginx = "/usr/sbin/nginx";

// Standard error is merged in because nginx prints its -V report there. If the command cannot be
// started the result is empty, and the constructor then finds no module left out and writes all
// the temporary paths.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> chunk;
        std::size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
            text.append(chunk.data(), got);
        }
        ::pclose(pipe);
    }
    return text;
}

// Any exit status other than zero becomes an exception, so the constructor never goes on without
// its certificate. The command's own output is discarded; the exception names only the command.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// nginx's single quotes: a backslash escapes a quote or a backslash.
std::string quoted(const std::string& text) {
    // For example, it's becomes 'it\'s', so an answer containing a quote doesn't end the
    // configuration string early.
    std::string result = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') result += '\\';
        result += c;
    }
    return result + "'";
}

}  // namespace

NginxPeer::NginxPeer(const std::map<std::string, std::string>& answers,
                     std::chrono::seconds keepAlive)
    : NginxPeer(NginxOptions{answers, keepAlive, ""}) {}

NginxPeer::NginxPeer(const NginxOptions& options) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantrel-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string dir = dir_.string();
    // A subject of its own: a peer's certificate is never taken for another's
    // issuer when a client trusts both.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /O=" + dir_.filename().string() +
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + dir + "/key.pem -out " +
        dir + "/cert.pem");

    // The build may leave out modules; a temporary path of a missing one is
    // an unknown directive, and one left at its default is outside the
    // prefix (and not writable unprivileged).
    const std::string built = output(std::string(kNginx) + " -V");
    // The client body path belongs to the core and is always written. The others depend on the
    // build: with --without-http_scgi_module in the report, the scgi line is left out and the
    // other three stay.
    std::ostringstream temp;
    temp << "    client_body_temp_path " << dir << "/body;\n";
    for (const char* module : {"proxy", "fastcgi", "uwsgi", "scgi"}) {
        if (built.find(std::string("--without-http_") + module + "_module") == std::string::npos) {
            temp << "    " << module << "_temp_path " << dir << "/" << module << ";\n";
        }
    }

    // Both held at once, so that they differ, until nginx accepts on them.
    const ReservedPort httpReserved;
    const ReservedPort httpsReserved;
    httpPort_ = httpReserved.port();
    httpsPort_ = httpsReserved.port();
    // With daemon and master process both off, the forked child is itself the one nginx process,
    // so its pid is the one to watch and to end. Two logs are written for each request: access.log
    // with lines such as "GET /wallet 200", and details.log with tab-separated fields. requests()
    // reads those fields by position, so a change to the "details" format must be made there too.
    std::ostringstream config;
    // "user" only matters, and is only allowed to matter, when nginx starts as
    // root (as in CI); unprivileged it is ignored with a notice.
    config << "user root;\n"
           << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << dir << "/nginx.pid;\n"
           << "error_log " << dir << "/error.log info;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "    log_format plain '$request_method $uri $status';\n"
           << "    access_log " << dir << "/access.log plain;\n"
           << "    log_format details "
              "'$uri\\t$status\\t$ssl_client_verify\\t$server_protocol\\t$connection\\t"
              "$http_user_agent';\n"
           << "    access_log " << dir << "/details.log details;\n"
           << temp.str() << "    keepalive_timeout " << options.keepAlive.count() << "s;\n"
           << "    default_type application/json;\n"
           << "    server {\n"
           << "        listen 127.0.0.1:" << httpPort_ << ";\n"
           << "        listen 127.0.0.1:" << httpsPort_
           << (options.http2 ? " ssl http2;\n" : " ssl;\n") << "        ssl_certificate " << dir
           << "/cert.pem;\n"
           << "        ssl_certificate_key " << dir
           << "/key.pem;\n"
           // As deployments do: a new connection can resume a TLS session.
           << "        ssl_session_cache shared:vantrel:1m;\n";
    // Without a client CA no certificate is asked for. With one, requests on the https port need a
    // certificate it vouches for, while the plain http port is unaffected.
    if (!options.clientCa.empty()) {
        config << "        ssl_client_certificate " << options.clientCa << ";\n"
               << "        ssl_verify_client on;\n";
    }
    // The "=" makes each path an exact match: with an answer for /wallet, a request for /wallet/x
    // falls through to the catch-all below and gets 404 with an empty object.
    for (const auto& answer : options.answers) {
        config << "        location = " << answer.first << " { return 200 " << quoted(answer.second)
               << "; }\n";
    }
    config << "        location / { return 404 '{}'; }\n    }\n}\n";
    // The stream is a temporary, closed at the end of this statement, so the whole configuration
    // is on disk before the child starts to read it.
    std::ofstream(dir_ / "nginx.conf") << config.str();

    pid_ = ::fork();
    // The child passes -e because nginx otherwise opens its built-in error log before it has read
    // the configuration. The _exit is reached only if exec fails, and it ends the child without
    // running the test program's exit handlers or flushing its copied buffers.
    if (pid_ == 0) {
        // Gone with the test program, even when it crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl(kNginx, kNginx, "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e",
                (dir + "/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 500 tries with 10 ms between them give nginx about five seconds. Both ports must
    // accept before the constructor returns, so callers can connect at once.
    for (int i = 0; i < 500; ++i) {
        if (acceptsOnLoopback(httpPort_) && acceptsOnLoopback(httpsPort_)) return;
        int status = 0;
        // An nginx that exits early, for instance over a rejected configuration, ends the wait at
        // once. This call has already reaped it, so the pid is cleared and stop() can't act on a
        // number the system may have given to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The log is read before stop() gives up the directory. stop() is called by hand because the
    // destructor doesn't run for an object whose constructor throws.
    std::ifstream log(dir_ / "error.log");
    const std::string errors((std::istreambuf_iterator<char>(log)), {});
    stop();
    throw std::runtime_error("nginx did not start: " + errors);
}

NginxPeer::~NginxPeer() { stop(); }

void NginxPeer::stop() { endPeer(pid_, dir_); }

std::string NginxPeer::httpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

std::string NginxPeer::httpsUrl() const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_);
}

// The certificate is self-signed, so a client that trusts this one file can verify the https port.
std::string NginxPeer::certificate() const { return (dir_ / "cert.pem").string(); }

// The file is read afresh on each call, so a caller can poll until a line appears. A file that
// can't be opened gives an empty list.
std::vector<std::string> NginxPeer::accessLog() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_ / "access.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

std::vector<NginxRequest> NginxPeer::requests() const {
    std::vector<NginxRequest> requests;
    std::ifstream log(dir_ / "details.log");
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        NginxRequest request;
        std::string status;
        // The order follows the "details" format: a line could hold /wallet, 200, NONE, HTTP/1.1,
        // 7 and the user agent. The last field takes the rest of the line.
        std::getline(fields, request.uri, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, request.clientVerify, '\t');
        std::string connection;
        std::getline(fields, request.protocol, '\t');
        std::getline(fields, connection, '\t');
        std::getline(fields, request.userAgent);
        // nginx numbers its connections, so two requests with the same number came over one kept
        // connection. Text that isn't a number becomes 0 here and in the status.
        request.connection = std::atol(connection.c_str());
        request.status = std::atoi(status.c_str());
        requests.push_back(request);
    }
    return requests;
}

}  // namespace testing
}  // namespace vantrel
