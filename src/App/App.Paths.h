// The program's base folder: settings.ini, logs/, keys/, dbc/ and smartc/ lie beside the
// executable.
#pragma once

#include <string>

// The executable's folder with a trailing "/" (from /proc/self/exe), unless a base folder was set.
std::string GetExeDir();

// Sets the base folder used instead of the executable's folder (tests give each case its own);
// an empty text goes back to the executable's folder.
void SetExeDir(const std::string& APath);

// Joins a folder and a name with one "/" between them.
std::string JoinPath(const std::string& AFolder, const std::string& AName);

// Creates a folder and any missing parents; true when the folder exists afterwards.
bool ForceDirectories(const std::string& APath);

// Opens APath with AFlags (O_WRONLY plus O_APPEND or O_TRUNC, created 0644 when missing), writes
// AData whole, syncs it to disk when ASync, closes. On failure: false, and errno in AErr.
bool WriteFileData(const std::string& APath, const std::string& AData, int AFlags, bool ASync,
                   int& AErr);

bool FileExists(const std::string& APath);
bool DirectoryExists(const std::string& APath);
