// The user's key files: keys/keys_<account ID>.txt beside the executable, plain text lines that
// are only ever appended. They hold secrets: the folder is created 0700 and the files 0600, and
// every append is one write of whole lines, so writers from several threads never interleave.
// A key file is there whole or not at all: a new one appears only once its lines are on disk, an
// append that fails is cut back, and an append is synced before anything relies on it.
// "keys" may be a link to a folder elsewhere: it is used as it is, and that folder's mode is left
// to its owner (the files written there are 0600 all the same).
#pragma once

#include <string>

#include "App/App.Exceptions.h"

// The key folder under ABaseDir.
std::string KeyFolder(const std::string& ABaseDir);
// The key file of account AAccountID (its decimal text) under ABaseDir.
std::string KeyFilePath(const std::string& ABaseDir, const std::string& AAccountID);

// True when AText is a decimal account ID: digits only, at most 10 of them.
bool IsAccountIDText(const std::string& AText);

// Creates the key folder when missing and appends ALines (whole lines) to the key file APath in
// one write, synced to disk before it returns. A file that does not end in a line feed gets one
// first. A missing file is written whole under a temporary name and then linked into place. Raises
// EKeyFolderError when the folder is unusable and Exception with the path and the system's
// reason when the file cannot be written; the file is then as it was (or still missing).
void AppendKeyFileLines(const std::string& ABaseDir, const std::string& APath,
                        const std::string& ALines);

// Registrations write their keys ahead, into a pending file of the key folder, before the
// request goes out: the central node may create the account whatever happens to the program
// afterwards (a stop, a kill, a reply that never comes), and the keys must outlive that. The
// file is named "pending_<address>.txt" ("pending_<address>_2.txt" and on when that exists), so
// it never looks like an account's key file; its lines are those of a registration.

// Writes ALines whole (0600, synced to disk) under a new pending name and returns its path.
// Raises EKeyFolderError, naming the key folder and the reason, when it cannot; nothing is left
// behind then.
std::string WritePendingKeyFile(const std::string& ABaseDir, const std::string& AAddress,
                                const std::string& ALines);
// Gives the keys of the pending file APendingPath to account AAccountID and returns that
// account's key file: the pending file becomes it, or, when the account already has a key file,
// its lines are appended there. The pending file goes only once its lines are in the account's
// file. Raises Exception when the lines cannot be placed (the pending file then stays).
std::string NamePendingKeyFile(const std::string& ABaseDir, const std::string& APendingPath,
                               const std::string& AAccountID);
// Removes a pending file whose registration was refused (nothing when it is already gone); its
// bytes are wiped first (WipeAndRemove).
void RemovePendingKeyFile(const std::string& APendingPath);

// Removes the temporaries of key files that a stop or a kill left in the key folder under
// ABaseDir (".pending-" and ".keys-" with 16 hex digits): a pending file's lines written before
// its registration was sent, which was never sent then, and a key file's lines not linked to
// their name yet, whose source (a pending file, or a save never answered) is still there. Each is
// wiped before it goes, unless it became a file of its own (another name holds its bytes).
void RemoveKeyTemporaries(const std::string& ABaseDir);

// The text of the key file APath. Raises EFileNotExistsError when nothing is there, and Exception
// naming the file when it is no regular file, is longer than 16 MiB or cannot be read.
std::string ReadKeyFile(const std::string& APath);

// The lines of a registration: public key, private key, seed phrase, login, password, and the
// address without a line feed after it.
std::string RegistrationKeyLines(const std::string& APublicKey, const std::string& APrivateKey,
                                 const std::string& ASeed, const std::string& ALogin,
                                 const std::string& APassword, const std::string& AAddress);

// The first "private key" and "public key" values of the key file's text: the text between the
// line's first ":" and the next one (the rest of the line when there is none).
void ExtractKeys(const std::string& AText, std::string& APrivateKey, std::string& APublicKey);
