// A private temporary directory for a test: made with mkdtemp under $TMPDIR
// (or /tmp when TMPDIR is unset or empty), removed with everything in it when
// the object goes. It may also stand as TMPDIR while it exists, for the code
// under test that looks there; TMPDIR is then put back as it was.
#ifndef TRL_TESTS_SUPPORT_TEMP_DIR_H
#define TRL_TESTS_SUPPORT_TEMP_DIR_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace trl::test {

class TempDir {
public:
    // Whether the directory becomes TMPDIR while it exists.
    enum Env { kLeaveTmpdir, kBecomeTmpdir };

    // "<base>/<prefix>XXXXXX".
    explicit TempDir(const std::string &prefix = "trl-test.", Env env = kLeaveTmpdir) { make(prefix, 0, env); }
    // A path of exactly `length` characters: the prefix padded with 'p' (a
    // shorter length leaves the path as short as base and prefix allow).
    TempDir(const std::string &prefix, std::size_t length, Env env) { make(prefix, length, env); }
    ~TempDir() {
        if (set_tmpdir_) {
            if (had_tmpdir_)
                setenv("TMPDIR", old_tmpdir_.c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
        if (!path_.empty()) remove_tree(AT_FDCWD, path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Empty when mkdtemp failed.
    const std::string &path() const { return path_; }
    bool ok() const { return !path_.empty(); }
    // `name` below the directory.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes `text` to `name` below the directory, replacing what was there.
    void write(const std::string &name, const std::string &text) const {
        std::ofstream out(file(name), std::ios::trunc);
        out << text;
    }

    // The directory new temporary directories go under.
    static std::string base() {
        const char *dir = std::getenv("TMPDIR");
        return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    }

private:
    void make(const std::string &prefix, std::size_t length, Env env) {
        std::string templ = base() + "/" + prefix;
        if (length > templ.size() + 6) templ.append(length - templ.size() - 6, 'p');
        templ += "XXXXXX";
        if (mkdtemp(&templ[0]) == nullptr) return;
        path_ = templ;
        if (env == kBecomeTmpdir) {
            const char *old = std::getenv("TMPDIR");
            had_tmpdir_ = old != nullptr;
            if (had_tmpdir_) old_tmpdir_ = old;
            setenv("TMPDIR", path_.c_str(), 1);
            set_tmpdir_ = true;
        }
    }

    // Removes `name` under `at` and, for a directory, all below it, without
    // following links; a directory the test left closed to its owner is
    // opened up first.
    static void remove_tree(int at, const char *name) {
        if (unlinkat(at, name, 0) == 0 || errno == ENOENT) return;
        int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && fchmodat(at, name, 0700, 0) == 0)
            fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        fchmod(fd, 0700);
        if (DIR *d = fdopendir(fd)) {
            while (const dirent *e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    remove_tree(dirfd(d), e->d_name);
            }
            closedir(d);
        } else {
            close(fd);
        }
        unlinkat(at, name, AT_REMOVEDIR);
    }

    std::string path_;
    bool set_tmpdir_ = false;
    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
};

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_TEMP_DIR_H
