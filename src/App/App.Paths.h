// The program's base folder: settings.ini, logs/, keys/, dbc/ and smartc/ lie beside the
// executable. And the ways the program touches files there: the folder is outside input, so any
// name in it may be a FIFO, a device, a socket, a folder or a link, and the disk may be full or
// read-only at any byte.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The executable's folder with a trailing "/" (from /proc/self/exe), unless a base folder was set.
std::string GetExeDir();

// Sets the base folder used instead of the executable's folder (tests give each case its own);
// an empty text goes back to the executable's folder.
void SetExeDir(const std::string& APath);

// Joins a folder and a name with one "/" between them.
std::string JoinPath(const std::string& AFolder, const std::string& AName);

// The folder part of a path ("." when it has none) and the name after the last "/".
std::string FolderOf(const std::string& APath);
std::string NameOf(const std::string& APath);

// Creates a folder and any missing parents; true when the folder exists afterwards.
bool ForceDirectories(const std::string& APath);

bool FileExists(const std::string& APath);
bool DirectoryExists(const std::string& APath);

// ---- reading without blocking --------------------------------------------------------------

// What stands at APath when it is no regular file, in words for a message ("It is a FIFO, not a
// regular file", "It is a link to nothing", ...); empty for a regular file (a link to one
// included) and for a name that holds nothing.
std::string OddFileKind(const std::string& APath);

// Opens the existing regular file APath with AFlags (O_RDONLY, O_WRONLY or O_RDWR, maybe O_APPEND
// or O_NOFOLLOW; with O_CREAT a name that holds nothing gets a new file of mode AMode) and never
// blocks doing so: the file is opened non-blocking and looked at before a byte is read or
// written, and a FIFO, device, socket or folder is refused. A link to a regular file is followed
// unless AFlags holds O_NOFOLLOW. Answers the descriptor (close-on-exec, blocking again), or -1
// with AError (ENOENT when the name holds nothing at all) and AWhy, the reason in words.
int OpenRegularFile(const std::string& APath, int AFlags, int& AError, std::string& AWhy,
                    mode_t AMode = 0);

// Reads the regular file APath whole into AText (OpenRegularFile's rules). A file longer than
// AMaxBytes is refused (AError EFBIG). False with AError and AWhy as OpenRegularFile gives them.
bool ReadRegularFile(const std::string& APath, size_t AMaxBytes, std::string& AText, int& AError,
                     std::string& AWhy);

// ---- writing whole or not at all -----------------------------------------------------------

// Writes ALength bytes whole: at AOffset with pwrite, or, with AOffset < 0, at the descriptor's
// position (its end when opened with O_APPEND). False with errno set when a write fails; some of
// the bytes may have reached the file by then, which the caller cuts back. APath names the file
// for the test seam below.
bool WriteWhole(int AFd, const void* AData, size_t ALength, int64_t AOffset,
                const std::string& APath);
// fsync that the test seam can fail; false with errno set.
bool SyncFile(int AFd, const std::string& APath);
// Makes the folder's entries (a new, renamed or removed file) durable. False with errno set.
bool SyncFolder(const std::string& AFolder);

// Creates a new file in AFolder under a fresh name that begins with APrefix, exclusively and
// never through a link (a name someone else holds, whatever it is, is passed over), with mode
// AMode. Answers the descriptor (close-on-exec) and its path in APath, or -1 with errno set.
int CreateTempFile(const std::string& AFolder, const std::string& APrefix, mode_t AMode,
                   std::string& APath);

// Makes AData the whole content of the file APath: written to a temporary of the same folder
// (CreateTempFile), synced, renamed over APath, the folder synced. A failure at any step leaves
// APath as it was and no temporary behind, and raises Exception naming APath with the reason.
void ReplaceFileWhole(const std::string& APath, const std::string& AData, mode_t AMode);

// ---- temporaries left behind ----------------------------------------------------------------

// True when AName is a name CreateTempFile gives with APrefix: the prefix, then 16 lower-case hex
// digits.
bool IsTempFileName(const std::string& AName, const std::string& APrefix);
// True when AName is a temporary of ReplaceFileWhole: "." + a file's name + ".tmp-" + 16 lower-case
// hex digits.
bool IsReplaceTempName(const std::string& AName);

// Removes from AFolder the temporaries a stopped or killed writer left: the regular files and
// links whose names AIsTemp accepts (nothing else is touched, nothing is followed). AWipe: a file
// that is the only name of its bytes has them overwritten with zeros, synced and cut to nothing
// before it goes, so that the secrets it held do not stay in the file system's free space any
// longer than the system keeps them; one that has another name (a file it became) is only
// unlinked. Answers how many went.
int RemoveTemporaries(const std::string& AFolder,
                      const std::function<bool(const std::string&)>& AIsTemp, bool AWipe);
// Removes APath, wiping its bytes first as RemoveTemporaries does. Nothing when it is missing.
void WipeAndRemove(const std::string& APath);

// ---- a seam for tests of full disks ----------------------------------------------------------

// From this call on, at most ABytes more bytes reach the files whose path holds APathPart (every
// file written through WriteWhole when it is empty); the write that would pass the limit writes
// what still fits and fails with ENOSPC, as a full file system does, and so does every later one.
// With AFailSync every SyncFile on those files fails with EIO. A negative ABytes without
// AFailSync lifts everything (space freed). Production code never calls it.
void SetWriteLimitForTests(int64_t ABytes, const std::string& APathPart = std::string(),
                           bool AFailSync = false);
