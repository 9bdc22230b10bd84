// SHA-1 and SHA-256 through the digest adapter, side by side with OpenSSL
// (EVP_MD fetched once, one context reused), on 64-byte and 8 KiB messages.
// Prints each throughput ratio at the end. Target: at least 0.8x OpenSSL.
// The portable compression (SHA extensions switched off) is measured too.
// Every digest is checked against OpenSSL's: a wrong digest fails the program.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchMain.h"
#include "BenchSmoke.h"
#include "BenchRatioReporter.h"
#include "Crypto/Tessel/Tessel.DigestUtilities.h"
#include "Crypto/Tessel/Tessel.SHA.h"

namespace {

// Derives each byte from its index by a fixed formula, so every run hashes the same message and
// ReferenceDigest can be given the same bytes after the loop.
TBytes Message(size_t ASize) {
    TBytes data(ASize);
    for (size_t i = 0; i < ASize; ++i) data[i] = uint8_t(i * 131 + 7);
    return data;
}

// OpenSSL's digest of AData under its name for the algorithm; empty on failure.
TBytes ReferenceDigest(const char* AName, const TBytes& AData) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, AName, nullptr);
    // A failed fetch or digest leaves ok false and returns an empty vector, which never equals a
    // real digest, so the caller's check fails.
    const bool ok =
        md != nullptr && EVP_Digest(AData.data(), AData.size(), out, &length, md, nullptr) == 1;
    EVP_MD_free(md);
    return ok ? TBytes(out, out + length) : TBytes();
}

// Times one BlockUpdate and one DoFinal on a single digest object per iteration; only the last
// output is checked, after the loop and outside timing.
void RunTessel(benchmark::State& AState, const char* AName, const char* AReference, size_t ASize,
               bool AHardware) {
    TSHACompression::SetHardwareEnabled(AHardware);
    auto digest = TDigestUtilities::GetDigest(AName);
    const TBytes data = Message(ASize);
    TBytes out(size_t(digest->GetDigestSize()));
    for (auto _ : AState) {
        digest->BlockUpdate(data, 0, int32_t(data.size()));
        digest->DoFinal(out, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // The library turns this count into throughput: for example 1,000 iterations over 8192 bytes
    // report 8,192,000 bytes.
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(ASize));
    // The hardware switch is set on the class, not on this digest, so it is turned back on before
    // the check and before any later benchmark.
    TSHACompression::SetHardwareEnabled(true);
    BenchCheck(AState, out == ReferenceDigest(AReference, data),
               "the digest differs from OpenSSL's");
}

void RunOpenSsl(benchmark::State& AState, const char* AName, size_t ASize) {
    EVP_MD* md = EVP_MD_fetch(nullptr, AName, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const TBytes data = Message(ASize);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // ok is ANDed with every call's result, so one failed call in any iteration fails the check at
    // the end.
    bool ok = md != nullptr && ctx != nullptr;
    for (auto _ : AState) {
        ok &= EVP_DigestInit_ex(ctx, md, nullptr) == 1;
        ok &= EVP_DigestUpdate(ctx, data.data(), data.size()) == 1;
        ok &= EVP_DigestFinal_ex(ctx, out, &length) == 1;
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(AState, ok && TBytes(out, out + length) == ReferenceDigest(AName, data),
               "OpenSSL's digest failed");
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(ASize));
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

}  // namespace

int main(int argc, char** argv) {
    // Smoke runs swap the 8192-byte message for a 256-byte one; the 64-byte size is kept.
    const std::vector<size_t> sizes = {64, Smoke() ? size_t(256) : size_t(8192)};
    const std::pair<const char*, const char*> algorithms[] = {{"SHA-1", "SHA1"},
                                                              {"SHA-256", "SHA256"}};
    std::vector<std::string> prefixes;
    for (const auto& [ours, theirs] : algorithms) {
        for (size_t size : sizes) {
            // Each prefix, such as SHA-256/8192, gets three benchmarks whose names the ratio loop
            // below rebuilds from the same prefix.
            const std::string prefix = std::string(ours) + "/" + std::to_string(size);
            prefixes.push_back(prefix);
            benchmark::RegisterBenchmark((prefix + "/Tessel").c_str(), RunTessel, ours, theirs,
                                         size, true);
            benchmark::RegisterBenchmark((prefix + "/OpenSSL").c_str(), RunOpenSsl, theirs, size);
            benchmark::RegisterBenchmark((prefix + "/TesselPortable").c_str(), RunTessel, ours,
                                         theirs, size, false);
        }
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);

    std::printf("\nThroughput ratios (Tessel / OpenSSL; SHA extensions %s):\n",
                TSHACompression::HardwareAvailable() ? "present" : "absent");
    for (const auto& prefix : prefixes) {
        auto get = [&](const char* AImpl) { return reporter.Time(prefix + "/" + AImpl); };
        const double ours = get("Tessel"), theirs = get("OpenSSL"),
                     portable = get("TesselPortable");
        if (ours > 0 && theirs > 0 && portable > 0) {
            // OpenSSL's time over ours equals our throughput over OpenSSL's: 1.00 µs against 1.25
            // µs prints 0.80x, exactly the target.
            std::printf("  %-14s %5.2fx   portable %5.2fx\n", prefix.c_str(), theirs / ours,
                        theirs / portable);
        }
    }
    std::printf("Target: at least 0.8x OpenSSL's throughput.\n");
    benchmark::Shutdown();
    return BenchExitCode(failures);
}
