#pragma once
#include <zip.h>

#include <string>

namespace bvArchive {

// A libzip source for the archive file at `path`, read and written as
// libzip's own file source would, except that the new archive is written
// to a platform::TempFile (a name only this program gives, held locked
// while it is written) and fsynced before it is renamed over `path`; a
// clean-up never takes it for a dead writer's file while it is written.
// Only a regular file is read, never through a link and never waiting on a
// FIFO; the new archive takes no set-id or sticky bit and no write access
// for others from the file read, and no file is ever removed.
// Null with `error` set on failure.
zip_source_t* CreateArchiveFileSource(const std::string& path, zip_error_t* error);

}  // namespace bvArchive
