/*
 * Turns command-line operands into the ordered list of files to convert. ExpandPaths takes each
 * operand, or each line of the input stream for "-", and passes it to ExpandOne, which keeps a
 * non-folder as it is and replaces a folder by ListFolder's sorted walk. ListFolder works from a
 * stack of pending folders and records an unreadable one as an entry with an error instead of
 * stopping.
 */
#include "tools/cli/PathList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace cli {

namespace {

struct TDirCloser
{
    void operator()(DIR* Dir) const noexcept { ::closedir(Dir); }
};

// Adds a slash only when Folder lacks one: "a" and "b" give "a/b", "a/" and "b" also give "a/b",
// and an empty Folder gives "b".
std::string Join(std::string const& Folder, char const* Name)
{
    std::string path = Folder;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(Name);
    return path;
}

void ExpandOne(std::string const& Path, std::vector<TInput>& Result)
{
    struct stat info {};
    // stat follows links, so an operand that links to a folder is listed; a path that cannot be
    // stat'ed is kept as a file, and its conversion reports the failure.
    if (::stat(Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        auto listed = ListFolder(Path);
        std::move(listed.begin(), listed.end(), std::back_inserter(Result));
    } else {
        Result.push_back(TInput{ Path, {} });
    }
}

} // namespace

bool HasTorrentExtension(std::string_view Name)
{
    constexpr std::string_view Extension = ".torrent";
    if (Name.size() < Extension.size())
        return false;
    auto const tail = Name.substr(Name.size() - Extension.size());
    // Only Name is folded to lower case, and only A-Z, against the lower-case extension:
    // "A.TORRENT" matches, and a name shorter than eight bytes never does.
    return std::equal(tail.begin(), tail.end(), Extension.begin(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

std::vector<TInput> ListFolder(std::string const& Folder)
{
    std::vector<TInput> found;
    // Folders still to read; a stack rather than recursion, so depth costs no call stack.
    std::vector<std::string> pending{ Folder };
    while (!pending.empty()) {
        std::string const folder = std::move(pending.back());
        pending.pop_back();
        std::unique_ptr<DIR, TDirCloser> dir(::opendir(folder.c_str()));
        if (!dir) {
            // errno is read straight after opendir fails; the walk goes on with the other pending
            // folders.
            found.push_back(TInput{ folder, "Cannot open folder \"" + folder + "\". " + std::strerror(errno) });
            continue;
        }
        while (dirent const* entry = ::readdir(dir.get())) {
            char const* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            // An entry reported as a folder is queued whatever its name; every other entry must
            // end in ".torrent" to be looked at further.
            unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                pending.push_back(Join(folder, name));
                continue;
            }
            if (!HasTorrentExtension(name))
                continue;
            if (type == DT_REG) {
                found.push_back(TInput{ Join(folder, name), {} });
                continue;
            }
            if (type == DT_LNK || type == DT_UNKNOWN) {
                // Follow the entry itself to see what it is; a real folder (DT_UNKNOWN on some
                // file systems) is walked, a link to a folder is not.
                std::string path = Join(folder, name);
                struct stat own {};
                if (::lstat(path.c_str(), &own) != 0)
                    continue;
                if (S_ISDIR(own.st_mode)) {
                    pending.push_back(std::move(path));
                    continue;
                }
                struct stat target {};
                // A link counts only when its target is a regular file; a dangling link fails stat
                // and is dropped.
                if (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
                    found.push_back(TInput{ std::move(path), {} });
                else if (S_ISREG(own.st_mode))
                    found.push_back(TInput{ std::move(path), {} });
            }
        }
    }
    // Sorting makes the order independent of readdir's; error entries sort in by their folder
    // path.
    std::sort(found.begin(), found.end(), [](TInput const& a, TInput const& b) { return a.Path < b.Path; });
    return found;
}

std::vector<TInput> ExpandPaths(std::vector<std::string> const& Operands, std::FILE* Input)
{
    std::vector<TInput> result;
    for (auto const& operand : Operands) {
        if (operand != "-") {
            ExpandOne(operand, result);
            continue;
        }
        char* line = nullptr;
        std::size_t capacity = 0;
        ssize_t length;
        // getline grows and reuses one buffer for every line; it returns -1 at the end of input or
        // on a read error, which ends the list either way.
        while ((length = ::getline(&line, &capacity, Input)) >= 0) {
            std::string path(line, static_cast<std::size_t>(length));
            if (!path.empty() && path.back() == '\n')
                path.pop_back();
            // Lists written on Windows end their lines in CR LF.
            if (!path.empty() && path.back() == '\r')
                path.pop_back();
            if (!path.empty())
                ExpandOne(path, result);
        }
        std::free(line);
    }
    return result;
}

} // namespace cli
