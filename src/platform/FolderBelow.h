#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/UniqueFd.h"

namespace platform {

// Paths below a folder, resolved without following a link: every component
// is opened with openat and O_NOFOLLOW from the folder above it, so a link
// planted anywhere on the way ends the walk instead of leading out of the
// folder. Names given to the *At functions are single components (EINVAL
// otherwise); a link at such a name is never followed.

// Opens the folder `path` (a trusted path: links in it are followed). Not
// ok() on failure, with errno set.
UniqueFd OpenFolder(const std::string& path);

// Opens the folder `rel` ("a/b"; "" for `base` itself) below the open
// folder `base`. With `create`, missing folders are made (0755 before the
// umask), outermost first; `beforeMake` is first told the path of each
// relative to `base`, and an errno value it answers ends the walk there.
// Not ok() on failure, with errno set: ELOOP when a component is a link,
// ENOTDIR when it is no folder, EINVAL for an empty, "." or ".." component.
UniqueFd OpenFolderBelow(int base, const std::string& rel, bool create,
                         const std::function<int(const std::string&)>& beforeMake = nullptr);

// Removes the empty folder `rel` below `base`, walking there link-free.
// 0 or an errno value.
int RemoveFolderBelow(int base, const std::string& rel);

// openat(2) of `name` in `dir` with O_NOFOLLOW and O_CLOEXEC added. Not
// ok() on failure, with errno set.
UniqueFd OpenFileAt(int dir, const std::string& name, int flags, unsigned mode = 0600);
// Removes `name` and creates it anew for writing (O_EXCL): whatever was
// planted at the name, a link or a second name of another file, is never
// written through. Not ok() on failure, with errno set (EEXIST when the
// name was taken again in between).
UniqueFd CreateFileAt(int dir, const std::string& name, unsigned mode = 0600);
// Removes the file (or the link itself) `name`. 0 or an errno value.
int RemoveFileAt(int dir, const std::string& name);
// Removes the empty folder `name`. 0 or an errno value.
int RemoveDirAt(int dir, const std::string& name);
// Renames `from` to `to` in the same folder, replacing a file at `to`.
// 0 or an errno value.
int RenameAt(int dir, const std::string& from, const std::string& to);
// A second name `to` for the file `from` in the same folder; never replaces,
// never follows a link at `from`. 0 or an errno value.
int LinkAt(int dir, const std::string& from, const std::string& to);

// The components of a relative path, or false for an absolute path or an
// empty, "." or ".." component ("" has no components).
bool SplitBelow(const std::string& rel, std::vector<std::string>& parts);

}  // namespace platform
