// Small text helpers shared by the settings, the node pool and the error replies.
#pragma once

#include <string>
#include <vector>

// Orders two texts without regard to the case of ASCII letters: <0, 0 or >0.
int CompareText(const std::string& A, const std::string& B);

// Splits at every ADelimiter; empty parts are kept ("a,,b" gives "a", "", "b"; "" gives "").
std::vector<std::string> SplitString(const std::string& AText, char ADelimiter);

// Byte offsets of the characters (Unicode code points) of a UTF-8 text; a byte that does not begin
// a well-formed sequence counts as one character.
std::vector<size_t> CodePointStarts(const std::string& AText);
