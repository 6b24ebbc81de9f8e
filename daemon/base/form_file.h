#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

// The uploaded file of a form: its first bytes in memory, the rest in a spool file that has no
// name on disk. The spool file holds the rest at its place in the content (a hole in front),
// so with the head written in, it is the whole file and can be linked into place.
class FormFile {
 public:
  // The spool file goes to `nearDir` when that directory takes an unnamed file (so it can be
  // linked to a path on the same file system later), else to `spoolDir`.
  FormFile(std::string name, std::size_t memoryLimit, std::string spoolDir,
           std::string nearDir = {});
  ~FormFile();
  FormFile(const FormFile&) = delete;
  FormFile& operator=(const FormFile&) = delete;

  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }
  bool spooled() const { return spoolFd_ >= 0; }

  Status append(std::string_view data);
  // Streams the content in order, memory first, then the spool file.
  Status read(const std::function<Status(std::string_view)>& sink) const;
  // Writes the whole content to an open descriptor; `path` names it in error messages.
  Status writeTo(int fd, std::string_view path) const;
  // Creates or truncates `path` (mode 0666 before umask) and writes the content into it; a path
  // that names anything but a regular file is refused.
  Status copyTo(const std::string& path) const;
  // Gives the spool file the name `path`, which then holds the whole content, without copying
  // it; the file gets mode 0666 before umask, as copyTo would create it. Only done when `path`
  // does not exist yet and is on the spool file's file system; false otherwise, and the caller
  // copies instead. Once linked, the object no longer owns the file's content.
  bool linkTo(const std::string& path);
  // Puts the spool file in the place of the existing regular file `path` (symbolic links
  // followed), without copying, where nothing but the content would differ from a rewrite of
  // that file in place: it has one link, belongs to this process's user, may be read and
  // written by it, has no set-id bits, carries the spool file's extended attributes and file
  // flags, and is on its file system; the spool file takes its group and mode. False otherwise,
  // with the file unchanged, and the caller copies. Once done, the object no longer owns the
  // file's content.
  bool replace(const std::string& path);

 private:
  Status openSpool();
  // Writes the memory head into the spool file's hole, so the spool file is the whole content.
  bool fillHead();

  std::string name_;
  std::size_t memoryLimit_;
  std::string spoolDir_;
  std::string nearDir_;
  std::string_view memory() const { return {memory_, memorySize_}; }

  // The head lives in one anonymous mapping of the limit's size: pages are taken only as it
  // fills and go back to the system with the object, so an upload never holds more than the
  // limit, nor keeps it afterwards in some thread's heap.
  char* memory_ = nullptr;
  std::size_t memorySize_ = 0;
  int spoolFd_ = -1;
  bool linkable_ = false;  // the spool file was made unnamed (O_TMPFILE), so it can be linked
  std::uint64_t size_ = 0;
};

}  // namespace brovik
