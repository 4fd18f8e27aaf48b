// The asynchronous forms against what a caller would write instead
// (std::async over the synchronous calls, raw libcurl multi), and against the
// synchronous forms themselves. Runs are named async/ROW/SIDE/ROUND:
//   async/five-regions  the five regions' credentials from a server that
//                       waits 50 ms before each answer
//   async/thousand      1,000 calls in flight from one thread, against 16
//                       threads on copies of one handle (calls per second)
//   async/one           one call awaited at once, against one synchronous call
// and, in a process of its own, asyncmem/1000/library: the growth of the
// peak resident size per call while 1,000 calls are in flight.
#ifndef VANTREL_BENCH_ASYNC_BENCH_H
#define VANTREL_BENCH_ASYNC_BENCH_H

namespace vantrel {
namespace testing {
class ScriptedServer;
}
namespace bench {

// `server` answers every operation (serveOperations); the five regions get a
// delayed server of their own.
void registerAsync(const testing::ScriptedServer& server, int rounds, double scale);
void registerAsyncMemory();

}  // namespace bench
}  // namespace vantrel

#endif
