// The table of phrase key pairs written by the independent model
// tests/Crypto/models/phrase_keys_model.py (tests/data/phrase_keys.tsv): for each case its
// phrase, how many digests the model took, and the private and public key texts.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CryptoTestHelpers.h"

struct TPhraseRow {
    std::string Name;
    std::string Phrase;
    int Passes;
    std::string Private;
    std::string Public;
};

// Every row of the table at APath; empty when the file cannot be read.
inline std::vector<TPhraseRow> PhraseTable(const std::string& APath) {
    std::ifstream file(APath);
    std::vector<TPhraseRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        TPhraseRow row;
        std::string phraseHex;
        std::string passes;
        std::getline(fields, row.Name, '\t');
        std::getline(fields, phraseHex, '\t');
        std::getline(fields, passes, '\t');
        std::getline(fields, row.Private, '\t');
        std::getline(fields, row.Public, '\t');
        const TBytes phrase = FromHex(phraseHex);
        row.Phrase.assign(phrase.begin(), phrase.end());
        row.Passes = std::stoi(passes);
        rows.push_back(row);
    }
    return rows;
}
