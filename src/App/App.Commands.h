// The input checks and text forms of the account, transfer and token commands that the core sends
// to the central node and to validators.
#pragma once

#include <cstdint>
#include <string>

// A text that may stand as one word of a command line: no space and no control character (a CR or
// LF would end the line early and start another request).
bool IsSingleWord(const std::string& AText);
// A text that may stand inside a command line: no control character.
bool HasNoControlCharacters(const std::string& AText);

// Twelve parts when split at every single space (empty parts count).
bool IsSeedPhrase(const std::string& APhrase);
// Begins with "ipa" (exact case), has exactly 34 characters, and is one word.
bool IsSessionKey(const std::string& AKey);

// The text without a leading "0x" when it has at least 41 characters and begins with "0x".
std::string StripHexPrefix(const std::string& AText);

// 3 to 32 characters, each a letter, a digit, "-", ".", "," or a space.
bool IsValidTokenName(const std::string& AName);
// 3 to 8 characters, upper-case letters and digits, the first not a digit.
bool IsValidTicker(const std::string& ATicker);

// Trimmed of control characters and spaces at both ends.
std::string TrimSpaces(const std::string& AText);
// Every "<" and ">" removed, then trimmed.
std::string CleanTokenText(const std::string& AText);

// A stored amount for display: as "0.########", but from the shortest text that reads back as
// the same double, so a large balance shows the digits it has and none of its double's noise.
std::string BalanceText(double AAmount);
// The checks of a new token's amount and decimals ("invalid amount value", "invalid decimals
// value"), raising EValidError.
void CheckNewTokenAmount(int64_t AAmount, int32_t ADecimals);

// The current local time as "dd.mm.yyyy hh:mm:ss".
std::string CreationTimeText();

// "0x" and the last 40 characters of a public key text.
std::string AddressOfPublicKey(const std::string& APublicKey);

// The e-mail domain of generated logins: a login is the account's address followed by it.
constexpr const char* kLoginDomain = "@wallet.zorvik.net";
// The access code the central node expects in "GetUPubliKey".
constexpr const char* kPublicKeyAccessCode = "KQTmwub3R58";
