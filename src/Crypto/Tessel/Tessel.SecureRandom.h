#pragma once

// The cryptographic random source of the crypto code.
//
// Every consumer creates its own TSecureRandom with the parameterless
// constructor: a SHA-256 digest generator seeded from a process-wide counter and
// from 32 bytes of the process-wide master, which draws from the operating
// system. The class-level state is booted once, on first use, thread-safely.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

class IRandomGenerator;

class IRandom {
public:
    virtual ~IRandom() = default;
    virtual void NextBytes(TBytes& ABuf) = 0;
    virtual double NextDouble() = 0;
    virtual int32_t Next() = 0;
    virtual int32_t Next(int32_t AMaxValue) = 0;
    virtual int32_t Next(int32_t AMinValue, int32_t AMaxValue) = 0;
};

class ISecureRandom : public virtual IRandom {
public:
    using IRandom::Next;
    using IRandom::NextBytes;
    virtual TBytes GenerateSeed(int32_t ALength) = 0;
    virtual void SetSeed(const TBytes& ASeed) = 0;
    virtual void SetSeed(int64_t ASeed) = 0;
    virtual void NextBytes(TBytes& ABuf, int32_t AStart, int32_t ALength) = 0;
    virtual int32_t NextInt32() = 0;
    virtual int64_t NextInt64() = 0;
};

// The subtractive generator underneath TSecureRandom. TSecureRandom overrides
// every public operation, so its state never produces output in the program.
class TRandom : public virtual IRandom {
public:
    TRandom();  // table left zero
    explicit TRandom(int32_t ASeed);

    void NextBytes(TBytes& ABuf) override;
    double NextDouble() override;
    int32_t Next() override;
    int32_t Next(int32_t AMaxValue) override;
    int32_t Next(int32_t AMinValue, int32_t AMaxValue) override;

protected:
    virtual double Sample();
    int32_t InternalSample();

private:
    std::array<int32_t, 56> FSeedArray{};
    int32_t FInext = 0;
    int32_t FInextp = 21;
};

class TSecureRandom : public TRandom, public ISecureRandom {
public:
    // A new instance over a fresh SHA-256 digest generator, seeded from the
    // class counter and 32 bytes of the operating system.
    TSecureRandom();
    // An instance over the given generator, no seeding.
    explicit TSecureRandom(std::shared_ptr<IRandomGenerator> AGenerator);

    // Builds the class-level state once; safe to call from any thread.
    static void Boot();

    // "<digest name>PRNG": a digest generator over that digest.
    static std::shared_ptr<ISecureRandom> GetInstance(const std::string& AAlgorithm,
                                                      bool AAutoSeed = true);
    static TBytes GetNextBytes(ISecureRandom& AGenerator, int32_t ALength);

    using ISecureRandom::Next;
    using ISecureRandom::NextBytes;

    void NextBytes(TBytes& ABuf) override;
    double NextDouble() override;
    int32_t Next() override;
    int32_t Next(int32_t AMaxValue) override;
    int32_t Next(int32_t AMinValue, int32_t AMaxValue) override;

    TBytes GenerateSeed(int32_t ALength) override;
    void SetSeed(const TBytes& ASeed) override;
    void SetSeed(int64_t ASeed) override;
    void NextBytes(TBytes& ABuf, int32_t AStart, int32_t ALength) override;
    int32_t NextInt32() override;
    int64_t NextInt64() override;

private:
    std::shared_ptr<IRandomGenerator> FGenerator;
};
