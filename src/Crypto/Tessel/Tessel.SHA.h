#pragma once

// SHA-0, SHA-1, SHA-224 and SHA-256 (FIPS 180-4) on TBlockHash.
//
// SHA-1 and SHA-256 compress with the processor's SHA extensions when it has
// them (chosen once at run time) and with the portable code otherwise; both
// give the same values.

#include <array>
#include <cstdint>
#include <memory>

#include "Crypto/Tessel/Tessel.Hash.h"

// Which compression code SHA-1 and SHA-256 use.
class TSHACompression {
public:
    // Whether this processor has the SHA extensions (with SSSE3 and SSE4.1).
    static bool HardwareAvailable();
    // Whether the hardware path is in use: available and not switched off.
    static bool HardwareEnabled();
    // Switches the hardware path off (false) or back on where available (true).
    static void SetHardwareEnabled(bool AEnabled);
};

class TSHA0 : public TBlockHash {
public:
    TSHA0();
    std::string GetName() const override;
    void Initialize() override;
    std::shared_ptr<IHash> Clone() const override;

protected:
    void PadAndFinish() override;
    void ProcessBlock(const uint8_t* AData, int32_t ADataLength, int32_t AIndex) override;
    void ReadResultInto(uint8_t* AOutput) const override;
    // A new engine of class TEngine with this engine's whole state.
    template <class TEngine>
    std::shared_ptr<IHash> CloneAs() const {
        auto copy = std::make_shared<TEngine>();
        copy->FState = FState;
        copy->CopyBlockStateFrom(*this);
        return copy;
    }

    // Fills words 16..79 of the schedule.
    virtual void ExpandSchedule(uint32_t* AData) const;

    std::array<uint32_t, 5> FState{};
};

class TSHA1 : public TSHA0 {
public:
    TSHA1();
    std::string GetName() const override;
    std::shared_ptr<IHash> Clone() const override;

protected:
    void ProcessBlocks(const uint8_t* AData, size_t ABlocks) override;
    void ExpandSchedule(uint32_t* AData) const override;
};

class TSHA2_256Base : public TBlockHash {
public:
    explicit TSHA2_256Base(int32_t AHashSize);

protected:
    void PadAndFinish() override;
    void ProcessBlock(const uint8_t* AData, int32_t ADataLength, int32_t AIndex) override;
    void ProcessBlocks(const uint8_t* AData, size_t ABlocks) override;
    void ReadResultInto(uint8_t* AOutput) const override;

    // A new engine of class TEngine with this engine's whole state.
    template <class TEngine>
    std::shared_ptr<IHash> CloneAs() const {
        auto copy = std::make_shared<TEngine>();
        copy->FState = FState;
        copy->CopyBlockStateFrom(*this);
        return copy;
    }

    std::array<uint32_t, 8> FState{};
};

class TSHA2_224 : public TSHA2_256Base {
public:
    TSHA2_224();
    std::string GetName() const override;
    void Initialize() override;
    std::shared_ptr<IHash> Clone() const override;
};

class TSHA2_256 : public TSHA2_256Base {
public:
    TSHA2_256();
    std::string GetName() const override;
    void Initialize() override;
    std::shared_ptr<IHash> Clone() const override;
};
