/*
 * Registers Google Benchmark runs that time one credentials request made four ways: the library's
 * futures, its blocking calls, blocking calls wrapped in std::async, and libcurl's multi
 * interface. Registering executes none of them: the closures are stored until the caller starts
 * the benchmarks, so the timing closures hold their URLs and region lists by value, and the
 * servers must still be listening by then. Each closure builds its client before the timed loop
 * and reuses it across iterations. A second registration measures the growth of peak memory
 * instead of time.
 */
#include "AsyncBench.h"

#include <benchmark/benchmark.h>
#include <cpprest/json.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace bench {

namespace {

const char* const kToken = "bench-token";
// RawMulti::kBody spells the same region in its JSON, so the two have to change together.
const char* const kRegion = "FRANKFURT";
// The server's name in the operations table's answer.
const char* const kServer = "vpn-fra-3.example.net";

// Also forms part of the asyncmem run name, while the row name "thousand" is a fixed string that
// does not follow it.
constexpr int kThousand = 1000;
// The side name "sync-16" spells this number, and the timing callback finds the side by that exact
// name.
constexpr int kSyncThreads = 16;
// std::async over the synchronous calls, bounded as a careful caller would:
// one task per call, at most this many at once.
constexpr std::size_t kStdAsyncAtOnce = 64;

// One blocking request whose outputs are thrown away. Since port starts at 0, a call that reports
// success without filling it in still counts as a failure.
bool syncCall(VpnRestApiClient& vpn, const std::string& region) {
    char server[256], password[256];
    int port = 0;
    // The lengths passed are one less than the arrays, 255 for 256 bytes.
    return vpn.GetServerParameters(kToken, region.c_str(), server, 255, port, password, 255) &&
           port > 0;
}

// Raw libcurl's multi interface, as a caller would write it for N requests
// at once: reused easy handles, one multi handle, curl_multi_poll, the
// answer parsed with cpprestsdk's JSON as the library does.
class RawMulti {
public:
    // Prepares all easy handles once, so that run() has nothing to configure. `handles` is the
    // upper limit for the count later given to run().
    RawMulti(const std::string& baseUrl, std::size_t handles) : url_(baseUrl + "/get_shadowsocks") {
        multi_ = curl_multi_init();
        // At most 32 connections to the server: with 1,000 transfers added, the multi handle
        // queues the rest itself and starts them as connections come free.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 32L);
        headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
        headers_ = curl_slist_append(headers_, (std::string("Authorization: ") + kToken).c_str());
        // A header name with nothing after the colon tells libcurl to leave that header out, so no
        // POST waits for a 100 Continue.
        headers_ = curl_slist_append(headers_, "Expect:");
        // Sized before any address is taken below: libcurl keeps pointers to these strings, so the
        // container must not be resized afterwards.
        bodies_.resize(handles);
        for (std::size_t i = 0; i < handles; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            // libcurl stores the pointer and does not copy the list. All handles share this one,
            // which is why the destructor frees it last.
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RawMulti::append);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies_[i]);
            // The same string again as the private pointer, which lets run() get from a finished
            // transfer to its body without searching easies_.
            curl_easy_setopt(easy, CURLOPT_PRIVATE, &bodies_[i]);
            easies_.push_back(easy);
        }
    }
    // Easy handles go first, then the multi handle, then the header list they pointed to. run()
    // has detached each finished transfer by the time it returns.
    ~RawMulti() {
        for (CURL* easy : easies_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }
    RawMulti(const RawMulti&) = delete;
    RawMulti& operator=(const RawMulti&) = delete;

    // All `count` requests at once; true when each answer was read.
    bool run(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The bodies still hold the previous iteration's answers, and append() only adds to
            // them. Clearing keeps the capacity for the next answer.
            bodies_[i].clear();
            curl_multi_add_handle(multi_, easies_[i]);
        }
        // Starts at 1 so that the loop is entered; curl_multi_perform then overwrites it with the
        // real number of unfinished transfers.
        int running = 1;
        std::size_t good = 0;
        while (running > 0) {
            curl_multi_perform(multi_, &running);
            int left = 0;
            // Drained after each perform and before `running` is tested again, because the last
            // transfers can finish in the same perform that brings the number down to 0.
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                std::string* body = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &body);
                if (message->data.result == CURLE_OK) {
                    // Parsing is part of the timed work. Malformed JSON or a missing "server"
                    // member throws here rather than lowering the count of good answers.
                    const web::json::value answer = web::json::value::parse(*body);
                    if (answer.at("server").as_string() == kServer) ++good;
                }
                // The message is invalid once its handle is removed, so the result and the body
                // pointer are read before this. Removal also allows the handle to be added again
                // in the next run.
                curl_multi_remove_handle(multi_, message->easy_handle);
            }
            // Sleeps until a socket is ready or 1,000 ms have passed. Skipped when nothing is
            // running, since the poll would then sit out its timeout for no transfer.
            if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        return good == count;
    }

private:
    static constexpr const char* kBody = "{\"region\":\"FRANKFURT\"}";
    // Returning less than size * count would make libcurl abort the transfer with a write error.
    static std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }
    std::string url_;
    CURLM* multi_;
    curl_slist* headers_;
    std::vector<CURL*> easies_;
    std::deque<std::string> bodies_;
};

// SkipWithError marks the run as failed but does not leave the benchmark's function, so callers
// return straight after it.
void failed(benchmark::State& state, const std::string& what) { state.SkipWithError(what.c_str()); }

// The handle that the 16 threads copy, one per URL.
VpnRestApiClient& sharedHandle(const std::string& url) {
    // Several benchmark threads arrive here at once; the lock covers the lookup and the creation,
    // so a URL gets one handle. The reference stays valid after unlocking because entries are
    // never removed and each handle has its own heap allocation.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<VpnRestApiClient>> handles;
    std::lock_guard<std::mutex> lock(mutex);
    auto& handle = handles[url];
    if (!handle) handle = std::make_unique<VpnRestApiClient>(url.c_str());
    return *handle;
}

// `count` calls, each its own future, awaited in order.
bool asyncCalls(VpnRestApiClient& vpn, const std::vector<std::string>& regions) {
    std::vector<Call<ServerParameters>> calls;
    calls.reserve(regions.size());
    for (const std::string& region : regions) {
        calls.push_back(vpn.GetServerParametersAsync(kToken, region));
    }
    bool good = true;
    for (Call<ServerParameters>& call : calls) {
        // get() runs before `good` is looked at, so each call is awaited even after one has
        // failed. value() is read only when ok() holds.
        const Result<ServerParameters> result = call.get();
        good = good && result.ok() && result.value().port > 0;
    }
    return good;
}

// `regions.size()` synchronous calls through std::async, at most
// kStdAsyncAtOnce at once, each on a copy of `vpn`.
bool stdAsyncCalls(VpnRestApiClient& vpn, const std::vector<std::string>& regions) {
    std::deque<std::future<bool>> running;
    bool good = true;
    for (const std::string& region : regions) {
        if (running.size() == kStdAsyncAtOnce) {
            // get() stands to the left of && so that it is evaluated even when `good` is already
            // false.
            good = running.front().get() && good;
            running.pop_front();
        }
        // The launch policy forces a separate thread; the default one could defer the call until
        // get(). The lambda is mutable because syncCall takes a non-const handle and the captured
        // copy would otherwise be const.
        running.push_back(std::async(
            std::launch::async, [copy = vpn, region]() mutable { return syncCall(copy, region); }));
    }
    for (auto& future : running) good = future.get() && good;
    return good;
}

using Body = std::function<void(benchmark::State&)>;

void registerRow(
    const std::string& row, int round, std::vector<std::pair<std::string, Body>> sides,
    const std::function<void(benchmark::internal::Benchmark*, const std::string&)>& timing) {
    // `sides` is this function's own copy, so rotating it leaves the caller's order alone. With
    // four sides, round 1 starts at the second and puts the first last; round 4 is back at the
    // original order.
    std::rotate(sides.begin(), sides.begin() + round % static_cast<int>(sides.size()), sides.end());
    for (auto& side : sides) {
        // The name is built as async/ROW/SIDE/ROUND, for example async/one/sync/1. The callback
        // also receives the side, so one side can be given settings of its own.
        timing(benchmark::RegisterBenchmark(
                   ("async/" + row + "/" + side.first + "/" + std::to_string(round)).c_str(),
                   side.second),
               side.first);
    }
}

}  // namespace

// `server` is read here for its base URL alone, but has to outlive the benchmark run, since the
// closures connect to that address. Rows are registered round by round, so the sides of a row
// alternate over the whole run.
void registerAsync(const testing::ScriptedServer& server, int rounds, double scale) {
    // Five regions from a server that waits 50 ms before each answer.
    static testing::ScriptedServer slow;
    slow.recordRequests(false);
    testing::Reply delayed = testing::Reply::json(operationAnswers(1).at("/get_shadowsocks"));
    delayed.delay = std::chrono::milliseconds(50);
    slow.answerAlways("/get_shadowsocks", delayed);
    const std::string slowUrl = slow.baseUrl();
    const std::string url = server.baseUrl();
    const std::vector<std::string> five(std::begin(VpnRestApiClient::kRegionNames),
                                        std::end(VpnRestApiClient::kRegionNames));
    // The same region a thousand times: the row measures many calls at once, not different
    // answers.
    const std::vector<std::string> thousand(kThousand, kRegion);

    for (int round = 0; round < rounds; ++round) {
        registerRow("five-regions", round,
                    {{"async",
                      [slowUrl, five](benchmark::State& state) {
                          VpnRestApiClient vpn(slowUrl.c_str());
                          for (auto _ : state) {
                              if (!asyncCalls(vpn, five)) return failed(state, "a call failed");
                          }
                      }},
                     {"sync-one",
                      [slowUrl](benchmark::State& state) {
                          VpnRestApiClient vpn(slowUrl.c_str());
                          for (auto _ : state) {
                              if (!syncCall(vpn, kRegion)) return failed(state, vpn.LastError());
                          }
                      }},
                     {"sync-five",
                      [slowUrl, five](benchmark::State& state) {
                          VpnRestApiClient vpn(slowUrl.c_str());
                          for (auto _ : state) {
                              // One after another, so the server's delays add up: five answers at
                              // 50 ms each take at least 250 ms an iteration, against at least 50
                              // ms for sync-one.
                              for (const std::string& region : five) {
                                  if (!syncCall(vpn, region)) return failed(state, vpn.LastError());
                              }
                          }
                      }},
                     {"std-async",
                      [slowUrl, five](benchmark::State& state) {
                          VpnRestApiClient vpn(slowUrl.c_str());
                          for (auto _ : state) {
                              if (!stdAsyncCalls(vpn, five)) return failed(state, "a call failed");
                          }
                      }},
                     {"curl-multi",
                      [slowUrl](benchmark::State& state) {
                          // Sends the same region five times, as the request body is fixed; the
                          // server scripts its reply by path.
                          RawMulti multi(slowUrl, 5);
                          for (auto _ : state) {
                              if (!multi.run(5)) return failed(state, "a transfer failed");
                          }
                      }}},
                    [scale](benchmark::internal::Benchmark* b, const std::string&) {
                        // Wall-clock time, because these calls mostly wait and the CPU time of the
                        // benchmark thread would leave that out. The minimum is in seconds: a
                        // scale of 0.1 gives 0.05 s.
                        b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5 * scale);
                    });

        registerRow("thousand", round,
                    {{"async",
                      [url, thousand](benchmark::State& state) {
                          VpnRestApiClient vpn(url.c_str());
                          for (auto _ : state) {
                              if (!asyncCalls(vpn, thousand)) return failed(state, "a call failed");
                          }
                          // One iteration is a whole batch, so 10 iterations count as 10,000 items
                          // and the rate reads as calls per second.
                          state.SetItemsProcessed(state.iterations() * kThousand);
                      }},
                     {"sync-16",
                      [url](benchmark::State& state) {
                          // Each benchmark thread runs this closure and makes its own copy of the
                          // one handle for this URL.
                          VpnRestApiClient vpn(sharedHandle(url));
                          for (auto _ : state) {
                              if (!syncCall(vpn, kRegion)) return failed(state, vpn.LastError());
                          }
                          // Here an iteration is a single call. Benchmark adds up the items of the
                          // 16 threads, so the rate compares with the batch sides although the
                          // time per iteration does not.
                          state.SetItemsProcessed(state.iterations());
                      }},
                     {"std-async",
                      [url, thousand](benchmark::State& state) {
                          VpnRestApiClient vpn(url.c_str());
                          for (auto _ : state) {
                              if (!stdAsyncCalls(vpn, thousand))
                                  return failed(state, "a call failed");
                          }
                          state.SetItemsProcessed(state.iterations() * kThousand);
                      }},
                     {"curl-multi",
                      [url](benchmark::State& state) {
                          RawMulti multi(url, kThousand);
                          for (auto _ : state) {
                              if (!multi.run(kThousand)) return failed(state, "a transfer failed");
                          }
                          state.SetItemsProcessed(state.iterations() * kThousand);
                      }}},
                    [scale](benchmark::internal::Benchmark* b, const std::string& side) {
                        b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5 * scale);
                        // The other sides stay on one benchmark thread, which issues the whole
                        // batch by itself.
                        if (side == "sync-16") b->Threads(kSyncThreads);
                    });

        registerRow("one", round,
                    {{"async",
                      [url](benchmark::State& state) {
                          VpnRestApiClient vpn(url.c_str());
                          for (auto _ : state) {
                              // Awaited before the next call starts, so this shows the cost of the
                              // asynchronous path for a lone call, with no gain from overlap.
                              const Result<ServerParameters> result =
                                  vpn.GetServerParametersAsync(kToken, kRegion).get();
                              if (!result.ok()) return failed(state, result.error());
                          }
                      }},
                     {"sync",
                      [url](benchmark::State& state) {
                          VpnRestApiClient vpn(url.c_str());
                          for (auto _ : state) {
                              if (!syncCall(vpn, kRegion)) return failed(state, vpn.LastError());
                          }
                      }},
                     {"std-async",
                      [url](benchmark::State& state) {
                          VpnRestApiClient vpn(url.c_str());
                          for (auto _ : state) {
                              // Capturing by reference is enough here: get() in the same
                              // expression waits for the task, so `vpn` outlives it and needs no
                              // copy as in stdAsyncCalls.
                              if (!std::async(std::launch::async, [&] {
                                       return syncCall(vpn, kRegion);
                                   }).get()) {
                                  return failed(state, "a call failed");
                              }
                          }
                      }},
                     {"curl-multi",
                      [url](benchmark::State& state) {
                          RawMulti multi(url, 1);
                          for (auto _ : state) {
                              if (!multi.run(1)) return failed(state, "a transfer failed");
                          }
                      }}},
                    [scale](benchmark::internal::Benchmark* b, const std::string&) {
                        b->UseRealTime()->MinTime(0.1 * scale);
                    });
    }
}

void registerAsyncMemory() {
    // Static so that it is still listening when the benchmark runs, and so that the lambda can use
    // it without a capture.
    static testing::ScriptedServer server;
    server.recordRequests(false);
    // Long enough an answer that every call is in flight at the peak.
    testing::Reply delayed = testing::Reply::json(operationAnswers(1).at("/get_shadowsocks"));
    delayed.delay = std::chrono::milliseconds(50);
    server.answerAlways("/get_shadowsocks", delayed);
    // Fixed at one iteration: the peak never falls, so repeating the batch would add little growth
    // while the divisors below stay those of one batch.
    benchmark::RegisterBenchmark(
        ("asyncmem/" + std::to_string(kThousand) + "/library").c_str(),
        [](benchmark::State& state) {
            VpnRestApiClient vpn(server.baseUrl().c_str());
            // The event thread and a first connection before the mark.
            bool ok = asyncCalls(vpn, {kRegion});
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            // The high-water mark of the whole process, not the current use. Anything that peaked
            // higher earlier would hide the batch's growth, hence the process of its own.
            const long before = usage.ru_maxrss;
            for (auto _ : state) {
                // The list of regions is built inside the measured span and so counts towards the
                // growth. After a failed warm-up the batch is skipped and the error is reported
                // below.
                ok = ok && asyncCalls(vpn, std::vector<std::string>(kThousand, kRegion));
            }
            ::getrusage(RUSAGE_SELF, &usage);
            if (!ok) failed(state, "a call failed");
            const double growth = static_cast<double>(usage.ru_maxrss - before);
            // A growth of 20,000 KiB gives 20 KiB per call. ru_maxrss is in KiB on Linux, which
            // the counter's name relies on.
            state.counters["kib_per_call"] = growth / kThousand;
            // All of it put on the transfers alone, the calls waiting for one
            // counted as nothing.
            state.counters["kib_per_transfer"] =
                growth / std::min<double>(kThousand, static_cast<double>(kTransfersInFlight));
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace vantrel
