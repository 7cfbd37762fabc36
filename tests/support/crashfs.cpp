// crashfs.cpp -- the recording file table and the crash-state model.
#include "crashfs.h"

#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// ---- The recorder ---------------------------------------------------------------

struct {
    // The table each r_ function forwards to. It is null until cf_install saves the previous table
    // here, and null again after cf_remove has put that table back.
    const pl_filetab *below = nullptr;
    std::vector<cf_op> ops;
    // The key is device and inode, so a file reopened by another path, or after a rename, keeps
    // the number it was first given.
    std::map<std::pair<dev_t, ino_t>, int> ids; // files met, by identity
    int next_id = 0;
    struct handle {
        int file = -1;       // -1: not a regular file, or not open
        bool append = false;
    };
    // Holds open descriptors of regular files only. A call on a descriptor that is absent here is
    // forwarded but not noted.
    std::map<int, handle> fds;
    void (*hook)(const cf_op &, std::size_t) = nullptr;
    std::string save_to;
} rec;

// A host path as an absolute one, without "." or ".." or a trailing "/".
std::string absolute(const char *path)
{
    // The work is done on the text alone: links are not followed and the path need not exist,
    // which matters for a file just removed. With "/t/a" as working directory, "../b/./c" becomes
    // "/t/b/c".
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return p;
        p = std::string(cwd) + "/" + p;
    }
    std::string n = std::filesystem::path(p).lexically_normal().string();
    // Normalizing keeps a trailing slash, which must go because the model compares directory paths
    // as text. The size test leaves the root "/" whole.
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

// By the time an operation gets here the real call has succeeded. The hook runs after the append,
// so a hook that ends the run leaves this operation both done and recorded.
void note(cf_op op)
{
    rec.ops.push_back(std::move(op));
    if (rec.hook)
        rec.hook(rec.ops.back(), rec.ops.size() - 1);
}

int r_open(const char *path, int flags, int mode)
{
    struct stat st;
    // This must be asked before the open, since O_CREAT would make the file and a new file could
    // then not be told from an old one.
    bool existed = stat(path, &st) == 0;
    int fd = rec.below->open(path, flags, mode);
    if (fd < 0)
        return fd;
    // Descriptor numbers are reused. A stale entry has to go before the early return below, or
    // writes to a pipe or device would be put down to the file that had this number before.
    rec.fds.erase(fd);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fd;
    auto key = std::make_pair(st.st_dev, st.st_ino);
    cf_op op;
    op.path = absolute(path);
    auto it = rec.ids.find(key);
    // A path that did not exist gets a fresh number even when its key is known, because a file
    // system may give a removed file's inode to a new one. An existing file already met keeps its
    // number and nothing is noted.
    if (!existed || it == rec.ids.end()) {
        op.file = rec.ids[key] = rec.next_id++;
        op.kind = existed ? CF_BIND : CF_CREATE;
        note(op);
    } else {
        op.file = it->second;
    }
    rec.fds[fd] = {op.file, (flags & O_APPEND) != 0};
    // Noted after the bind, so the model already knows which file the number means when it replays
    // the cut. A file just made is empty and needs no cut.
    if (existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
        cf_op cut;
        cut.kind = CF_TRUNC;
        cut.file = op.file;
        cut.path = op.path;
        cut.off = 0;
        note(cut);
    }
    return fd;
}

int r_close(int fd)
{
    // Only the descriptor is forgotten. The entry in ids stays, so that opening the file again
    // finds the same number.
    rec.fds.erase(fd);
    return rec.below->close(fd);
}

ssize_t r_read(int fd, void *buf, std::size_t n)
{
    return rec.below->read(fd, buf, n);
}

// Note a write that reached a file: r bytes of buf at off.
void note_write(std::map<int, decltype(rec)::handle>::iterator it, off_t off, const void *buf, ssize_t r)
{
    // The count is what was really transferred: if 100 bytes were asked for and 60 written, the
    // operation holds the first 60. A failed or empty write changes nothing and is not noted.
    if (r <= 0 || it == rec.fds.end())
        return;
    // Without a position the write could not be replayed, and each later state would be wrong, so
    // the run stops here. The bytes are already in the file by now.
    if (off < 0)
        throw std::logic_error("crashfs: the position of a write cannot be had");
    cf_op op;
    op.kind = CF_WRITE;
    op.file = it->second.file;
    op.off = off;
    op.data.assign(static_cast<const char *>(buf), static_cast<std::size_t>(r));
    note(op);
}

ssize_t r_write(int fd, const void *buf, std::size_t n)
{
    auto it = rec.fds.find(fd);
    off_t at = -1;
    // The position is taken before the write, which moves it. In append mode the bytes go to the
    // end wherever the position stands: with 100 bytes in the file and the position at 0, they
    // land at 100.
    if (it != rec.fds.end()) {
        if (it->second.append) {
            struct stat st;
            at = fstat(fd, &st) == 0 ? st.st_size : -1;
        } else {
            at = rec.below->lseek(fd, 0, SEEK_CUR);
        }
    }
    ssize_t r = rec.below->write(fd, buf, n);
    note_write(it, at, buf, r);
    return r;
}

ssize_t r_pread(int fd, void *buf, std::size_t n, off_t off)
{
    return rec.below->pread(fd, buf, n, off);
}

ssize_t r_pwrite(int fd, const void *buf, std::size_t n, off_t off)
{
    ssize_t r = rec.below->pwrite(fd, buf, n, off);
    note_write(rec.fds.find(fd), off, buf, r);
    return r;
}

int r_flock(int fd, int op)
{
    return rec.below->flock(fd, op);
}

off_t r_lseek(int fd, off_t off, int whence)
{
    return rec.below->lseek(fd, off, whence);
}

int r_unlink(const char *path)
{
    int r = rec.below->unlink(path);
    // Only the name goes. Descriptors still open on the file stay in fds, and writes through them
    // are still noted under its number.
    if (r == 0) {
        cf_op op;
        op.kind = CF_UNLINK;
        op.path = absolute(path);
        note(op);
    }
    return r;
}

int r_fsync(int fd)
{
    int r = rec.below->fsync(fd);
    auto it = rec.fds.find(fd);
    // A failed sync must not be noted, because the model would take the file's pending writes as
    // durable.
    if (r == 0 && it != rec.fds.end()) {
        cf_op op;
        op.kind = CF_FSYNC;
        op.file = it->second.file;
        note(op);
    }
    return r;
}

int r_ftruncate(int fd, off_t len)
{
    int r = rec.below->ftruncate(fd, len);
    auto it = rec.fds.find(fd);
    if (r == 0 && it != rec.fds.end()) {
        cf_op op;
        op.kind = CF_TRUNC;
        op.file = it->second.file;
        op.off = len;
        note(op);
    }
    return r;
}

int r_rename(const char *from, const char *to)
{
    int r = rec.below->rename(from, to);
    if (r == 0) {
        cf_op op;
        op.kind = CF_RENAME;
        op.path = absolute(from);
        op.to = absolute(to);
        note(op);
    }
    return r;
}

int r_syncdir(const char *dir)
{
    int r = rec.below->syncdir(dir);
    // The model compares this path with its own directory as plain text, so the directory given to
    // cf_model must be spelled in the form that absolute gives.
    if (r == 0) {
        cf_op op;
        op.kind = CF_SYNCDIR;
        op.path = absolute(dir);
        note(op);
    }
    return r;
}

// The entries are matched to the table's fields by position, not by name, so their order must
// follow the declaration of pl_filetab. The flock entry comes last although its function is
// defined earlier.
const pl_filetab recording = {r_open,   r_close, r_read,      r_write,  r_pread,   r_pwrite, r_lseek,
                              r_unlink, r_fsync, r_ftruncate, r_rename, r_syncdir, r_flock};

void save_at_exit()
{
    // This runs as an exit handler, where calling exit again is undefined, so _exit is used. It
    // also replaces the run's own status, so a lost recording does not look like a normal end.
    if (!cf_save(rec.save_to, rec.ops)) {
        std::fprintf(stderr, "crashfs: the recording cannot be written to %s\n", rec.save_to.c_str());
        _exit(97);
    }
}

// ---- Recording files
//
// "CFREC1\n", the number of operations (8 bytes), then each operation:
// kind (1), file (4), off (8), and path, to and data, each as a length (8)
// and its bytes; all little-endian.

void put(std::string &out, std::uint64_t v, int width)
{
    // Low byte first: 258 with width 2 gives the bytes 2 and 1.
    for (int i = 0; i < width; i++)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool get(const std::string &in, std::size_t &at, std::uint64_t &v, int width)
{
    // Callers keep at no greater than the size, so the subtraction cannot wrap. On failure neither
    // at nor v is changed.
    if (in.size() - at < static_cast<std::size_t>(width))
        return false;
    v = 0;
    for (int i = 0; i < width; i++)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += static_cast<std::size_t>(width);
    return true;
}

bool get_text(const std::string &in, std::size_t &at, std::string &s)
{
    std::uint64_t n;
    // The length is checked against the bytes left before anything is copied, so a damaged, huge
    // length is refused. After such a refusal at has already moved past the length.
    if (!get(in, at, n, 8) || in.size() - at < n)
        return false;
    s.assign(in, at, n);
    at += n;
    return true;
}

const char magic[] = "CFREC1\n";

std::string base_name(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void cf_install()
{
    const pl_filetab *prev = pl_set_files(&recording);
    // On a second install the table found is the recorder itself. Saving that as below would make
    // every call forward to itself without end, so the earlier table is kept and only the
    // recording starts afresh.
    if (prev != &recording)
        rec.below = prev;
    rec.ops.clear();
    rec.ids.clear();
    rec.fds.clear();
    rec.next_id = 0;
}

void cf_remove()
{
    if (rec.below)
        pl_set_files(rec.below);
    // The operations are left in place, so cf_recorded still gives the finished recording after
    // removal.
    rec.below = nullptr;
    rec.hook = nullptr;
}

const std::vector<cf_op> &cf_recorded()
{
    // This is the live list: it grows with further calls and is emptied by cf_install. Copy it to
    // keep it.
    return rec.ops;
}

void cf_set_hook(void (*hook)(const cf_op &, std::size_t))
{
    rec.hook = hook;
}

bool cf_save(const std::string &path, const std::vector<cf_op> &ops)
{
    std::string out = magic;
    put(out, ops.size(), 8);
    for (const cf_op &op : ops) {
        put(out, op.kind, 1);
        // The file number -1 of path operations is stored as four bytes of 0xff, and cf_load turns
        // it back through the same unsigned type.
        put(out, static_cast<std::uint32_t>(op.file), 4);
        put(out, static_cast<std::uint64_t>(op.off), 8);
        for (const std::string *s : {&op.path, &op.to, &op.data}) {
            put(out, s->size(), 8);
            out += *s;
        }
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the last bytes, so the stream is tested only afterwards; otherwise an error
    // in that flush would be missed.
    f.close();
    return static_cast<bool>(f);
}

bool cf_load(const std::string &path, std::vector<cf_op> &ops)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ops.clear();
    // The array's size counts its closing zero byte, which cf_save does not write. A file shorter
    // than the magic fails the comparison, so at is within the input when get is first called.
    std::size_t at = sizeof magic - 1;
    std::uint64_t n;
    if (in.compare(0, at, magic) != 0 || !get(in, at, n, 8))
        return false;
    // The count is not used to reserve room, so a false one merely fails at the first missing
    // byte. On failure ops keeps the operations read so far.
    for (std::uint64_t i = 0; i < n; i++) {
        cf_op op;
        std::uint64_t kind, file, off;
        // The kind is checked against the last enumerator before the cast. A kind added after
        // CF_SYNCDIR would be refused here until this bound is moved.
        if (!get(in, at, kind, 1) || kind > CF_SYNCDIR || !get(in, at, file, 4) || !get(in, at, off, 8) ||
            !get_text(in, at, op.path) || !get_text(in, at, op.to) || !get_text(in, at, op.data))
            return false;
        op.kind = static_cast<cf_kind>(kind);
        op.file = static_cast<std::int32_t>(static_cast<std::uint32_t>(file));
        op.off = static_cast<std::int64_t>(off);
        ops.push_back(std::move(op));
    }
    // Bytes left over after the last operation also make the file invalid.
    return at == in.size();
}

void cf_save_at_exit(const std::string &path)
{
    // An exit handler takes no argument, so the path waits here. Handlers run in reverse order of
    // registration, so this must be called before those whose writes are to be recorded.
    rec.save_to = path;
    std::atexit(save_at_exit);
}

std::string cf_describe(const std::vector<cf_op> &ops, std::size_t index, const std::string &dir)
{
    // The file's name: the path it was made or first opened with.
    auto name = [&](int file) {
        // Looking before index is enough, because the recorder notes a create or bind before the
        // first other operation with that number. A later rename does not alter the name shown.
        for (std::size_t i = 0; i < index; i++)
            if ((ops[i].kind == CF_CREATE || ops[i].kind == CF_BIND) && ops[i].file == file)
                return ops[i].path.rfind(dir + "/", 0) == 0 ? base_name(ops[i].path) : ops[i].path;
        return std::string("file ") + std::to_string(file);
    };
    auto local = [&](const std::string &p) { return p.rfind(dir + "/", 0) == 0 ? base_name(p) : p; };
    const cf_op &op = ops[index];
    std::string s = "#" + std::to_string(index) + " ";
    switch (op.kind) {
    case CF_CREATE: return s + "create " + local(op.path);
    case CF_BIND: return s + "open " + local(op.path);
    case CF_WRITE:
        return s + "write " + name(op.file) + " " + std::to_string(op.data.size()) + " bytes at " +
               std::to_string(op.off);
    case CF_TRUNC: return s + "cut " + name(op.file) + " to " + std::to_string(op.off);
    case CF_FSYNC: return s + "sync " + name(op.file);
    case CF_RENAME: return s + "rename " + local(op.path) + " to " + local(op.to);
    case CF_UNLINK: return s + "remove " + local(op.path);
    case CF_SYNCDIR: return s + "sync directory" + (op.path == dir ? std::string() : " " + op.path);
    }
    return s + "?";
}

// ---- States after a crash -------------------------------------------------------------

cf_files cf_snapshot(const std::string &dir)
{
    cf_files files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            files[e.path().filename().string()] =
                std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        }
    return files;
}

void cf_materialize(const cf_files &files, const std::string &dir)
{
    for (const auto &[name, bytes] : files) {
        std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        f.close();
        if (!f)
            throw std::runtime_error("cannot write " + dir + "/" + name);
    }
}

std::vector<std::size_t> cf_changes(const std::vector<cf_op> &ops)
{
    // These are the useful points to crash at: after a bind the possible states are the same as
    // before it.
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < ops.size(); i++)
        if (ops[i].kind != CF_BIND)
            v.push_back(i);
    return v;
}

// The model keeps a reference to the recording, not a copy, so the recording must outlive it. What
// was there before the run counts as fully durable, both content and names.
cf_model::cf_model(const cf_files &before, const std::string &d, const std::vector<cf_op> &o) : dir(d), ops(o)
{
    for (const auto &[name, bytes] : before) {
        nodes.push_back({bytes, bytes, {}});
        seen[name] = durable[name] = static_cast<int>(nodes.size() - 1);
    }
}

bool cf_model::local(const std::string &path, std::string &name) const
{
    // With directory "/t/d", "/t/d/W.DB" gives "W.DB", while "/t/dd/x" fails the slash test.
    // "/t/d/s/x" is refused too, as it lies deeper, though name has been set by then.
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 || path[dir.size()] != '/')
        return false;
    name = path.substr(dir.size() + 1);
    return name.find('/') == std::string::npos;
}

std::string cf_model::name_of(int file) const
{
    // A removed file still has its node but no name in seen, so the answer is empty.
    auto it = node_of.find(file);
    if (it != node_of.end())
        for (const auto &[name, n] : seen)
            if (n == it->second)
                return name;
    return "";
}

namespace {

void apply_write(std::string &s, const cf_op &op, std::size_t len)
{
    // A gap before the write reads as zeros: 4 bytes at 10 in a 6-byte file give 14 bytes, with 6
    // to 9 zero. This also occurs when an earlier write was lost. A torn write passes a len below
    // the data's size.
    std::size_t off = static_cast<std::size_t>(op.off);
    if (s.size() < off + len)
        s.resize(off + len, '\0');
    s.replace(off, len, op.data, 0, len);
}

void apply_cut(std::string &s, const cf_op &op)
{
    s.resize(static_cast<std::size_t>(op.off), '\0');
}

} // namespace

void cf_model::advance(std::size_t index)
{
    // next remembers how far the replay has come, so an index already passed does nothing and one
    // beyond the end stops at the last operation.
    for (; next <= index && next < ops.size(); next++) {
        const cf_op &op = ops[next];
        std::string name, to;
        switch (op.kind) {
        case CF_CREATE:
            if (!local(op.path, name))
                break;
            // A new node is made even if the name was used before. The old node must stay, since
            // the durable directory may still point to it and a crash could bring it back.
            nodes.push_back({"", "", {}});
            node_of[op.file] = seen[name] = static_cast<int>(nodes.size() - 1);
            unsynced.push_back({next, seen[name]});
            break;
        case CF_BIND:
            if (!local(op.path, name))
                break;
            // The snapshot must be taken before the recorded run and from the same directory;
            // otherwise an existing file has no content to start from.
            if (!seen.count(name))
                throw std::logic_error("crashfs: " + name + " was opened but the model has no such file");
            node_of[op.file] = seen[name];
            break;
        case CF_WRITE:
        case CF_TRUNC:
            // Files outside the directory got no node at their create or bind, so their writes,
            // cuts and syncs are passed over here.
            if (node_of.count(op.file)) {
                inode &n = nodes[static_cast<std::size_t>(node_of[op.file])];
                if (op.kind == CF_WRITE)
                    apply_write(n.now, op, op.data.size());
                else
                    apply_cut(n.now, op);
                // The change shows in now at once, but until a sync it is also listed as one that
                // a crash may lose.
                n.pending.push_back(next);
            }
            break;
        case CF_FSYNC:
            if (node_of.count(op.file)) {
                inode &n = nodes[static_cast<std::size_t>(node_of[op.file])];
                // All changes are in now, in order, so it becomes the durable content as a whole.
                // The file's name is not touched: that waits for CF_SYNCDIR.
                n.durable = n.now;
                n.pending.clear();
            }
            break;
        case CF_RENAME:
            if (!local(op.path, name) || !local(op.to, to) || !seen.count(name))
                break;
            // The node moves, not the content, so writes through a descriptor opened under the old
            // name still reach it. A file replaced by the rename keeps its node for states where
            // the rename was lost.
            seen[to] = seen[name];
            seen.erase(name);
            unsynced.push_back({next, seen[to]});
            break;
        case CF_UNLINK:
            if (!local(op.path, name))
                break;
            seen.erase(name);
            unsynced.push_back({next, -1});
            break;
        case CF_SYNCDIR:
            if (op.path != dir)
                break;
            // Order matters: making "a" and then renaming it to "b" must end with "b" alone.
            for (const dirop &d : unsynced) {
                const cf_op &e = ops[d.op];
                // The results of local can be ignored, as only operations whose paths passed it
                // were put in the list.
                local(e.path, name);
                if (e.kind == CF_RENAME) {
                    local(e.to, to);
                    durable.erase(name);
                    durable[to] = d.node;
                } else if (e.kind == CF_UNLINK) {
                    durable.erase(name);
                } else {
                    durable[name] = d.node;
                }
            }
            unsynced.clear();
            break;
        }
    }
}

cf_state cf_model::state(cf_pick pick, std::mt19937_64 &rng) const
{
    cf_state st;
    // Content is built for each node, named or not, because which names survive is settled
    // separately further down.
    std::vector<std::string> content(nodes.size());
    std::vector<std::size_t> lost;
    std::string torn;
    // Draws are made only for CF_RANDOM and in a fixed order, so the same generator state gives
    // the same crash state again.
    auto coin = [&] { return (rng() & 1) != 0; };
    for (std::size_t i = 0; i < nodes.size(); i++) {
        const inode &n = nodes[i];
        if (pick == CF_ALL) {
            content[i] = n.now;
            continue;
        }
        content[i] = n.durable;
        if (pick == CF_SYNCED) {
            lost.insert(lost.end(), n.pending.begin(), n.pending.end());
            continue;
        }
        // Each kept with one chance in two; one of the states in four
        // keeps them all, so that a torn last write is met often.
        bool all = (rng() & 3) == 0;
        std::vector<std::size_t> kept;
        // The pending list is in order of operation, so kept is too, and its last element is the
        // one that may be torn.
        for (std::size_t p : n.pending)
            if (all || coin())
                kept.push_back(p);
            else
                lost.push_back(p);
        // SIZE_MAX stands for no tear: the last write is applied whole.
        std::size_t cut_at = SIZE_MAX;
        if (!kept.empty() && ops[kept.back()].kind == CF_WRITE && coin()) {
            // The 512-byte boundaries inside the last write: from its
            // start, and in the file.
            const cf_op &w = ops[kept.back()];
            std::vector<std::size_t> cuts;
            std::size_t len = w.data.size(), off = static_cast<std::size_t>(w.off);
            // For 1000 bytes at offset 100 this loop gives 512, and the next gives 412 and 924,
            // where the file offsets 512 and 1024 fall. When the offset is itself a multiple of
            // 512 both loops would find the same places, so the second adds none.
            for (std::size_t m = 512; m < len; m += 512)
                cuts.push_back(m);
            for (std::size_t a = (off / 512 + 1) * 512; a < off + len; a += 512)
                if (off % 512 != 0)
                    cuts.push_back(a - off);
            // A write that crosses no boundary, such as 512 bytes at 1024, has no cuts and goes in
            // whole.
            if (!cuts.empty()) {
                cut_at = cuts[rng() % cuts.size()];
                torn += (torn.empty() ? "" : ", ") + std::string("#") + std::to_string(kept.back()) + " torn after " +
                        std::to_string(cut_at) + " of its " + std::to_string(len) + " bytes";
            }
        }
        for (std::size_t k = 0; k < kept.size(); k++) {
            const cf_op &op = ops[kept[k]];
            if (op.kind == CF_WRITE)
                apply_write(content[i], op, k + 1 == kept.size() && cut_at != SIZE_MAX ? cut_at : op.data.size());
            else
                apply_cut(content[i], op);
        }
    }

    std::map<std::string, int> entries = durable;
    std::vector<std::size_t> lost_entries;
    // Starting from the durable names, each later change is kept or dropped on its own, in order.
    // With CF_SYNCED all of them are dropped.
    for (const dirop &d : unsynced) {
        bool keep = pick == CF_ALL || (pick == CF_RANDOM && coin());
        if (!keep) {
            lost_entries.push_back(d.op);
            continue;
        }
        const cf_op &e = ops[d.op];
        std::string name, to;
        local(e.path, name);
        if (e.kind == CF_RENAME) {
            local(e.to, to);
            entries.erase(name);
            // The node comes from the operation, not from looking up the old name. If the making
            // of "a" was lost but its rename to "b" was kept, "b" still appears with the right
            // file.
            entries[to] = d.node;
        } else if (e.kind == CF_UNLINK) {
            entries.erase(name);
        } else {
            entries[name] = d.node;
        }
    }
    // Content without a surviving name is left out: a synced file whose directory entry was lost
    // is missing from the state.
    for (const auto &[name, n] : entries)
        st.files[name] = content[static_cast<std::size_t>(n)];

    auto list = [&](std::vector<std::size_t> v) {
        // Losses were gathered file by file, so they are sorted back into the order of the run. At
        // most 12 are described: 15 losses give 12 lines and "and 3 more".
        std::sort(v.begin(), v.end());
        std::string s;
        for (std::size_t k = 0; k < v.size(); k++) {
            if (k > 0)
                s.append("; ");
            if (k == 12) {
                s.append("and ").append(std::to_string(v.size() - k)).append(" more");
                break;
            }
            s.append(cf_describe(ops, v[k], dir));
        }
        return s;
    };
    if (pick == CF_ALL) {
        st.how = "everything kept";
    } else {
        st.how = pick == CF_SYNCED ? "synced only" : "random";
        st.how += lost.empty() ? "; no write lost" : "; writes lost: " + list(lost);
        if (!torn.empty())
            st.how += "; " + torn;
        if (!lost_entries.empty())
            st.how += "; entries not made: " + list(lost_entries);
    }
    return st;
}
