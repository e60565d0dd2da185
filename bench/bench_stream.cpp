// Data stream: building, preparing and parsing a stream, against memcpy of the same bytes.
//
// Each iteration times the stream work (init, store, prepare, parse back into the caller's
// buffers, free) and, right after it, a memcpy of as many bytes as the stream carries (BLOB and
// CLOB used lengths). The counter x_memcpy is the ratio of the two sums, measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/stream.h"

using namespace zor;

namespace {

using Clock = std::chrono::steady_clock;

template <class Work>
void paired(benchmark::State& state, size_t wireBytes, Work work) {
    std::vector<char> src(wireBytes, 'x'), dst(wireBytes);
    double ours = 0, copy = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        work();
        auto t1 = Clock::now();
        std::memcpy(dst.data(), src.data(), wireBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        copy += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    state.counters["x_memcpy"] = copy > 0 ? ours / copy : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wireBytes));
}

// Stream bytes of one element: header, BLOB value or CLOB text and its four zero bytes.
constexpr size_t kHeader = 10, kElem = 8;

void BM_Binary1MiB(benchmark::State& state) {
    const int32_t n = 1 << 20;
    std::vector<char> value(n, 'b'), out(n);
    paired(state, kHeader + kElem + n + 1, [&] {
        _ZORPARMLOB_STRUCT w;
        ZORParmInitForBuildTr(&w, nullptr);
        ZORParmStore(&w, 30, PARM_TYPE_BINARY, n, value.data());
        ZORParmPrepareToSend(&w);
        _ZORPARMLOB_STRUCT r;
        ZORParmInitForParseAPITr(&r, nullptr, w.pClob, w.lClobOffset, w.pBlob, w.lBlobOffset);
        if (ZORParmExtract(&r, 30, PARM_TYPE_BINARY, n, out.data()) != 0) std::abort();
        ZORParmFree(&w);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Char1MiB(benchmark::State& state) {
    const int32_t n = 1 << 20;
    std::vector<char> value(n, 'c'), out(n + 1);
    paired(state, kHeader + kElem + n + 4, [&] {
        _ZORPARMLOB_STRUCT w;
        ZORParmInitForBuildTr(&w, nullptr);
        ZORParmStore(&w, 20, PARM_TYPE_CHAR, n, value.data());
        ZORParmPrepareToSend(&w);
        _ZORPARMLOB_STRUCT r;
        ZORParmInitForParseAPITr(&r, nullptr, w.pClob, w.lClobOffset, w.pBlob, w.lBlobOffset);
        if (ZORParmExtract(&r, 20, PARM_TYPE_CHAR, n + 1, out.data()) != 0) std::abort();
        ZORParmFree(&w);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Long1000(benchmark::State& state) {
    const int count = 1000;
    std::vector<int32_t> values(count), out(count);
    for (int i = 0; i < count; ++i) values[i] = i * 7919;
    paired(state, kHeader + count * (kElem + 4) + 1, [&] {
        _ZORPARMLOB_STRUCT w;
        ZORParmInitForBuildTr(&w, nullptr);
        for (int i = 0; i < count; ++i) ZORParmStore(&w, static_cast<int16_t>(i + 1), PARM_TYPE_LONG, 4, &values[i]);
        ZORParmPrepareToSend(&w);
        _ZORPARMLOB_STRUCT r;
        ZORParmInitForParseAPITr(&r, nullptr, w.pClob, w.lClobOffset, w.pBlob, w.lBlobOffset);
        for (int i = 0; i < count; ++i)
            if (ZORParmExtract(&r, static_cast<int16_t>(i + 1), PARM_TYPE_LONG, 4, &out[i]) != 0) std::abort();
        ZORParmFree(&w);
        benchmark::DoNotOptimize(out.data());
    });
}

}  // namespace

BENCHMARK(BM_Binary1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Char1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Long1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
