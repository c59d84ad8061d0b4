// Stand-in for the ignore engine until it is merged: no rule ever applies.
#include "tree/ignore.h"

namespace rscan::tree {

// Empty, but it must be a complete type before the constructor below, since make_unique has to
// create one.
struct IgnoreFile::Compiled {};

IgnoreFile::IgnoreFile() : compiled_(std::make_unique<Compiled>()) {}
IgnoreFile::~IgnoreFile() = default;
IgnoreFile::IgnoreFile(IgnoreFile&&) noexcept = default;
IgnoreFile& IgnoreFile::operator=(IgnoreFile&&) noexcept = default;
IgnoreFile IgnoreFile::parse(std::string_view) { return IgnoreFile(); }
IgnoreMatch IgnoreFile::match(std::string_view, bool) const { return IgnoreMatch::none; }
bool IgnoreFile::empty() const { return true; }

GlobSet::GlobSet() = default;
GlobSet::~GlobSet() = default;
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;
bool GlobSet::add(std::string_view, std::string*) { return true; }
IgnoreMatch GlobSet::match(std::string_view, bool) const { return IgnoreMatch::none; }
bool GlobSet::empty() const { return true; }

// Null with no warning added, so run() has nothing to report for the global excludes.
std::shared_ptr<const IgnoreFile> load_global_excludes(Warnings&) { return nullptr; }

IgnoreDir::IgnoreDir(Key) {}
IgnoreDir::~IgnoreDir() = default;

std::shared_ptr<const IgnoreDir> IgnoreDir::start(int, const IgnoreOptions&, Warnings&) {
  return std::make_shared<IgnoreDir>(Key());
}

// Every directory below shares the object start() made. shared_from_this needs an owning
// shared_ptr, which make_shared in start() provides.
std::shared_ptr<const IgnoreDir> IgnoreDir::child(int, std::string_view, Warnings&, uint8_t) const {
  return shared_from_this();
}

IgnoreMatch IgnoreDir::decide(std::string_view, bool) const { return IgnoreMatch::none; }

}  // namespace rscan::tree
