#pragma once

// Random generators under TSecureRandom: the SHA-256 digest generator, the
// generator that reads the operating system, and the operating-system source.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using TBytes = std::vector<uint8_t>;

class IDigest;

class IRandomGenerator {
public:
    virtual ~IRandomGenerator() = default;
    virtual void AddSeedMaterial(const TBytes& ASeed) = 0;
    virtual void AddSeedMaterial(int64_t ASeed) = 0;
    virtual void NextBytes(TBytes& ABytes) = 0;
    virtual void NextBytes(TBytes& ABytes, int32_t AStart, int32_t ALength) = 0;
};

class IDigestRandomGenerator : public virtual IRandomGenerator {};
class ICryptoApiRandomGenerator : public virtual IRandomGenerator {};

// Output: H(state counter ‖ state ‖ seed) per 32 bytes; every tenth state step
// also re-hashes the seed. Each instance locks its own mutex around every call.
class TDigestRandomGenerator : public IDigestRandomGenerator {
public:
    explicit TDigestRandomGenerator(std::shared_ptr<IDigest> ADigest);

    void AddSeedMaterial(const TBytes& ASeed) override;
    void AddSeedMaterial(int64_t ASeed) override;
    void NextBytes(TBytes& ABytes) override;
    void NextBytes(TBytes& ABytes, int32_t AStart, int32_t ALength) override;

    // Counters as they stand, for tests.
    int64_t StateCounter() const;
    int64_t SeedCounter() const;

private:
    void DigestAddCounter(int64_t ASeed);
    void DigestUpdate(const TBytes& AInput);
    void DigestDoFinal(TBytes& AResult);
    void CycleSeed();
    void GenerateState();

    mutable std::mutex FLock;
    int64_t FStateCounter = 1;
    int64_t FSeedCounter = 1;
    std::shared_ptr<IDigest> FDigest;
    TBytes FState;
    TBytes FSeed;
};

class IRandomNumberGenerator {
public:
    virtual ~IRandomNumberGenerator() = default;
    virtual void GetBytes(TBytes& AData) = 0;
    virtual void GetNonZeroBytes(TBytes& AData) = 0;
};

class TRandomNumberGenerator : public IRandomNumberGenerator {
public:
    enum class TRandomNumberGeneratorMode { rngmOS, rngmAES };

    // rngmOS; the AES generator is not carried and raises like an unknown mode.
    static std::shared_ptr<IRandomNumberGenerator> CreateRNG();
    static std::shared_ptr<IRandomNumberGenerator> CreateRNG(TRandomNumberGeneratorMode AMode);
};

class TOSRandomNumberGenerator : public TRandomNumberGenerator {
public:
    void GetBytes(TBytes& AData) override;
    void GetNonZeroBytes(TBytes& AData) override;
};

// Reads the generator of the operating system straight, no state of its own.
class TCryptoApiRandomGenerator : public ICryptoApiRandomGenerator {
public:
    TCryptoApiRandomGenerator();
    explicit TCryptoApiRandomGenerator(std::shared_ptr<IRandomNumberGenerator> ARngProv);

    void AddSeedMaterial(const TBytes& ASeed) override;
    void AddSeedMaterial(int64_t ASeed) override;
    void NextBytes(TBytes& ABytes) override;
    void NextBytes(TBytes& ABytes, int32_t AStart, int32_t ALength) override;

private:
    std::shared_ptr<IRandomNumberGenerator> FRndProv;
};

// The operating system's random source: getrandom, or the device file
// "/dev/urandom" ("/dev/random" when it is missing) where getrandom is not
// available. A failure raises EOSRandomTesselException; nothing weaker is used.
class TOSRandom {
public:
    static void Boot();
    static void GetBytes(uint8_t* AData, size_t ALength);
    static void GetBytes(TBytes& AData);
    // Fills AData with bytes none of which is zero; only zero bytes are redrawn.
    static void GetNonZeroBytes(TBytes& AData);
    // GetNonZeroBytes over the given source (AFill fills ALength bytes at AData).
    static void GetNonZeroBytes(TBytes& AData,
                                const std::function<void(uint8_t* AData, size_t ALength)>& AFill);
};

class TTimes {
public:
    // Milliseconds from 0001-01-01 00:00:00 local time to now, times 1,000,000
    // (in 64-bit wrapping arithmetic).
    static int64_t NanoTime();
};
