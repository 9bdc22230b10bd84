#pragma once

// The seed words and the drawing of new seed phrases.
//
// The phrase text itself is the account's secret: keys are derived from the
// text (Crypto/Tessel/Tessel.ECKeyPairGenerator.h), never from word indices, so
// nothing maps a phrase back to indices and typed phrases are not checked
// against the table.

#include <array>
#include <string>
#include <string_view>

// The 2048 English seed words in their published order, "abandon" at index 0
// to "zoo" at index 2047. Constant-initialised: usable before main.
extern const std::array<std::string_view, 2048> SeedWords;

// A new phrase of 12 words from SeedWords joined by single spaces (a word may
// repeat). Each index is drawn uniformly from 0 .. 2047 out of the operating
// system's secure source: a phrase drawn from a guessable generator would be a
// guessable account. Safe to call from any thread; raises
// EOSRandomTesselException only when the operating system's source fails.
std::string GenerateSeedPhrase();
