/*
 * Supplies random bytes from the operating system and from a hash-driven generator. TOSRandom
 * fills buffers with getrandom and falls back to the device file only when that call reports
 * ENOSYS; it raises on every other failure. TOSRandomNumberGenerator and TCryptoApiRandomGenerator
 * pass requests straight to TOSRandom. TDigestRandomGenerator keeps a state and a seed, each one
 * digest long, and rebuilds the state from counter, state and seed for every digest-sized run of
 * output, holding its own mutex. TTimes turns the wall clock into a local-time count since year
 * one.
 */
#include "Crypto/Tessel/Tessel.RandomGenerators.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Crypto/Tessel/Tessel.Digest.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

// Number of state steps between seed rehashes: FStateCounter starts at 1, so GenerateState cycles
// the seed when the counter reaches 10, 20, 30, first after the ninth step.
constexpr int64_t KCycleCount = 10;

// The device file, read until the buffer is full; false on any failure.
bool ReadDeviceFile(uint8_t* AData, size_t ALength) {
    struct stat info;
    const char* path = "/dev/urandom";
    // The path is chosen by existence alone; if opening it then fails, the other path is not
    // tried.
    if (::stat(path, &info) != 0) {
        path = "/dev/random";
        if (::stat(path, &info) != 0) return false;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < ALength) {
        // Short reads can happen, so the loop resumes at the offset already filled.
        const ssize_t got = ::read(fd, AData + done, ALength - done);
        if (got > 0) {
            done += size_t(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // End of file or any error other than EINTR stops the loop, and the length check below
            // then reports failure.
            break;
        }
    }
    ::close(fd);
    return done == ALength;
}

}  // namespace

// ---- TOSRandom --------------------------------------------------------------------------------

void TOSRandom::Boot() {}

// Loops because getrandom may return fewer bytes than asked: a 1000-byte request answered with 256
// is continued for the remaining 744 at offset 256.
void TOSRandom::GetBytes(uint8_t* AData, size_t ALength) {
    size_t done = 0;
    while (done < ALength) {
        const ssize_t got = ::getrandom(AData + done, ALength - done, 0);
        if (got > 0) {
            done += size_t(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Only a kernel without getrandom takes the device path, and only for the bytes not yet
        // filled. A failed device read, or a zero return, reaches the throw.
        if (got < 0 && errno == ENOSYS && ReadDeviceFile(AData + done, ALength - done)) return;
        throw EOSRandomTesselException(SOSRandomFailed);
    }
}

void TOSRandom::GetBytes(TBytes& AData) {
    if (!AData.empty()) GetBytes(AData.data(), AData.size());
}

void TOSRandom::GetNonZeroBytes(TBytes& AData) {
    GetNonZeroBytes(AData, [](uint8_t* AOut, size_t ALength) { GetBytes(AOut, ALength); });
}

// For example, a 3-byte buffer filled as 07 00 09 has only its middle byte redrawn, one byte per
// call, until AFill gives it a non-zero value.
void TOSRandom::GetNonZeroBytes(TBytes& AData, const std::function<void(uint8_t*, size_t)>& AFill) {
    if (AData.empty()) return;
    AFill(AData.data(), AData.size());
    // Redrawing the whole buffer until no byte is zero almost never ends for
    // long buffers; each zero byte is drawn again on its own instead.
    for (uint8_t& b : AData) {
        while (b == 0) AFill(&b, 1);
    }
}

// ---- TTimes -----------------------------------------------------------------------------------

int64_t TTimes::NanoTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // Days from 0001-01-01 to 1970-01-01.
    constexpr uint64_t KEpochDays = 719162;
    // tm_gmtoff moves UTC seconds to local time: tv_sec 0 with offset +3600 gives 719162*86400 +
    // 3600 = 62135600400.
    const uint64_t seconds = KEpochDays * 86400 + uint64_t(now.tv_sec + local.tm_gmtoff);
    const uint64_t milliseconds = seconds * 1000 + uint64_t(now.tv_nsec / 1000000);
    // For present dates the millisecond count is near 6.4e13, so the product exceeds 64 bits and
    // the unsigned multiply wraps, as the header states.
    return int64_t(milliseconds * 1000000u);
}

// ---- TRandomNumberGenerator -------------------------------------------------------------------

std::shared_ptr<IRandomNumberGenerator> TRandomNumberGenerator::CreateRNG() {
    return CreateRNG(TRandomNumberGeneratorMode::rngmOS);
}

std::shared_ptr<IRandomNumberGenerator> TRandomNumberGenerator::CreateRNG(
    TRandomNumberGeneratorMode AMode) {
    // Only rngmOS is built; rngmAES and any other value throw EArgumentTesselException.
    if (AMode == TRandomNumberGeneratorMode::rngmOS) {
        return std::make_shared<TOSRandomNumberGenerator>();
    }
    throw EArgumentTesselException(SUnknownRngAlgorithm);
}

void TOSRandomNumberGenerator::GetBytes(TBytes& AData) { TOSRandom::GetBytes(AData); }
void TOSRandomNumberGenerator::GetNonZeroBytes(TBytes& AData) { TOSRandom::GetNonZeroBytes(AData); }

// ---- TCryptoApiRandomGenerator ----------------------------------------------------------------

TCryptoApiRandomGenerator::TCryptoApiRandomGenerator()
    : FRndProv(TRandomNumberGenerator::CreateRNG()) {}

TCryptoApiRandomGenerator::TCryptoApiRandomGenerator(
    std::shared_ptr<IRandomNumberGenerator> ARngProv)
    : FRndProv(std::move(ARngProv)) {
    if (!FRndProv) throw EArgumentNilTesselException(SRngOutputBufferNil);
}

// Seed material is discarded because output comes from the provider alone.
void TCryptoApiRandomGenerator::AddSeedMaterial(const TBytes&) {}
void TCryptoApiRandomGenerator::AddSeedMaterial(int64_t) {}

void TCryptoApiRandomGenerator::NextBytes(TBytes& ABytes) { FRndProv->GetBytes(ABytes); }

void TCryptoApiRandomGenerator::NextBytes(TBytes& ABytes, int32_t AStart, int32_t ALength) {
    if (AStart < 0) throw EArgumentTesselException(SStartOffsetNegative);
    // The sum is formed in 64 bits so it cannot wrap past the check: size 10, start 8, length 3
    // fails because 11 > 10.
    if (ALength < 0 || int64_t(ABytes.size()) < int64_t(AStart) + ALength) {
        throw EArgumentTesselException(SByteArrayTooSmall);
    }
    // A request covering the whole vector fills it in place. Otherwise a temporary of ALength
    // bytes is filled and copied in at AStart, and the other bytes are left untouched.
    if (AStart == 0 && size_t(ALength) == ABytes.size()) {
        FRndProv->GetBytes(ABytes);
        return;
    }
    TBytes part(static_cast<size_t>(ALength));
    FRndProv->GetBytes(part);
    std::copy(part.begin(), part.end(), ABytes.begin() + AStart);
}

// ---- TDigestRandomGenerator -------------------------------------------------------------------

TDigestRandomGenerator::TDigestRandomGenerator(std::shared_ptr<IDigest> ADigest)
    : FDigest(std::move(ADigest)) {
    // Both buffers take the digest size because DigestDoFinal writes a full digest straight into
    // them.
    if (!FDigest) throw EArgumentNilTesselException(SElementNil);
    FState.assign(size_t(FDigest->GetDigestSize()), 0);
    FSeed.assign(size_t(FDigest->GetDigestSize()), 0);
}

void TDigestRandomGenerator::DigestAddCounter(int64_t ASeed) {
    uint8_t bytes[8];
    // Counters enter the digest as eight little-endian bytes; for example, 258 gives 02 01 00 00
    // 00 00 00 00.
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(uint64_t(ASeed) >> (8 * i));
    FDigest->BlockUpdate(bytes, sizeof(bytes));
}

void TDigestRandomGenerator::DigestUpdate(const TBytes& AInput) {
    FDigest->BlockUpdate(AInput.data(), AInput.size());
}

void TDigestRandomGenerator::DigestDoFinal(TBytes& AResult) { FDigest->DoFinal(AResult.data()); }

void TDigestRandomGenerator::CycleSeed() {
    DigestUpdate(FSeed);
    DigestAddCounter(FSeedCounter++);
    DigestDoFinal(FSeed);
}

// The counter input changes on every step, so successive states differ even when state and seed
// repeat.
void TDigestRandomGenerator::GenerateState() {
    DigestAddCounter(FStateCounter++);
    DigestUpdate(FState);
    DigestUpdate(FSeed);
    DigestDoFinal(FState);
    if (FStateCounter % KCycleCount == 0) CycleSeed();
}

// Mixes input in as H(input ‖ seed), replacing the seed while leaving FState and both counters
// alone.
void TDigestRandomGenerator::AddSeedMaterial(const TBytes& ASeed) {
    std::lock_guard<std::mutex> guard(FLock);
    DigestUpdate(ASeed);
    DigestUpdate(FSeed);
    DigestDoFinal(FSeed);
}

void TDigestRandomGenerator::AddSeedMaterial(int64_t ASeed) {
    std::lock_guard<std::mutex> guard(FLock);
    DigestAddCounter(ASeed);
    DigestUpdate(FSeed);
    DigestDoFinal(FSeed);
}

void TDigestRandomGenerator::NextBytes(TBytes& ABytes) {
    NextBytes(ABytes, 0, int32_t(ABytes.size()));
}

// Each call starts with a fresh state step and drops the unused bytes of the previous one, so even
// ALength 0 advances FStateCounter. With a 32-byte digest, a 70-byte request takes three steps and
// uses 32, 32 and 6 bytes.
void TDigestRandomGenerator::NextBytes(TBytes& ABytes, int32_t AStart, int32_t ALength) {
    if (AStart < 0) throw EArgumentTesselException(SStartOffsetNegative);
    if (ALength < 0 || int64_t(ABytes.size()) < int64_t(AStart) + ALength) {
        throw EArgumentTesselException(SByteArrayTooSmall);
    }
    std::lock_guard<std::mutex> guard(FLock);
    size_t stateOff = 0;
    GenerateState();
    for (int32_t i = AStart; i < AStart + ALength; ++i) {
        if (stateOff == FState.size()) {
            GenerateState();
            stateOff = 0;
        }
        ABytes[size_t(i)] = FState[stateOff++];
    }
}

int64_t TDigestRandomGenerator::StateCounter() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStateCounter;
}

int64_t TDigestRandomGenerator::SeedCounter() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSeedCounter;
}
