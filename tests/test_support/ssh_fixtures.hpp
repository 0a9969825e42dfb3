// Real peers on loopback for the SSH tests: OpenSSH sshd with its own host keys and a generated test
// user (password, keys, PAM keyboard-interactive), Dropbear as a second SSH server, SOCKS5 proxies
// (microsocks, danted) and an HTTP CONNECT proxy (tinyproxy), with and without credentials, plus a
// listener that never speaks and a refused port. Everything lives in a temporary folder and each
// process is stopped by its own id. The tests run as root (here and in CI); the test user is
// created with useradd when missing.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// Runs a program to its end; returns its exit status. Standard output and error go to `log`.
inline int run_program(const std::vector<std::string>& argv, const std::string& stdin_text = {},
                       const fs::path& log = "/dev/null") {
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::close(in_pipe[1]);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  if (!stdin_text.empty()) (void)!::write(in_pipe[1], stdin_text.data(), stdin_text.size());
  ::close(in_pipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A long-running program, stopped (by its own process id) when the object goes.
class Daemon {
 public:
  Daemon() = default;
  Daemon(const std::vector<std::string>& argv, const fs::path& log) { start(argv, log); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() { stop(); }

  void start(const std::vector<std::string>& argv, const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test program that crashes must not leave its peers running.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A loopback port that is free at this moment.
inline std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool port_accepts(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline void wait_for_port(std::uint16_t port, const std::string& what) {
  for (int i = 0; i < 250; ++i) {
    if (port_accepts(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what + " did not start listening on port " + std::to_string(port));
}

inline fs::path make_temp_dir(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / ("tessaline-" + tag + "-XXXXXX")).string();
  char* made = ::mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  fs::path dir(made);
  // sshd reads authorized_keys as the test user: the folder must be readable by others.
  fs::permissions(dir, fs::perms(0755));
  return dir;
}

inline std::string random_text(std::size_t n) {
  static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[rd() % (sizeof alphabet - 1)];
  return out;
}

// The system user the SSH tests log in as. Test programs run side by side (ctest -j), so every
// process sets the same password; the account exists only on test machines.
struct TestUser {
  static constexpr const char* kName = "tsltest";
  static constexpr const char* kPassword = "Tsl-loopback-only-4f9c";
  std::string name = kName;
  std::string password = kPassword;

  static TestUser& get() {
    static TestUser user = [] {
      TestUser u;
      if (run_program({"/usr/bin/id", kName}) != 0) {
        // Another test process may create it at the same moment.
        if (run_program({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", kName}) != 0 &&
            run_program({"/usr/bin/id", kName}) != 0)
          throw std::runtime_error("useradd failed (the SSH tests run as root)");
      }
      if (run_program({"/usr/sbin/chpasswd"}, std::string(kName) + ":" + u.password + "\n") != 0)
        throw std::runtime_error("chpasswd failed");
      return u;
    }();
    return user;
  }
};

// Client keys of the test user, all listed in the server's authorized_keys.
struct ClientKeys {
  static constexpr const char* kPassphrase = "key-passphrase-1";
  std::string ed25519;            // OpenSSH format, no passphrase
  std::string ed25519_encrypted;  // OpenSSH format, kPassphrase
  std::string rsa_pem;            // PKCS#1 PEM, no passphrase
  std::string rsa_pem_encrypted;  // PKCS#1 PEM, kPassphrase
  std::string unlisted;           // a valid key the server does not know
  std::string authorized_keys;
};

inline ClientKeys make_client_keys(const fs::path& dir) {
  ClientKeys k;
  auto gen = [&](const std::string& name, std::vector<std::string> extra, const std::string& pass) {
    std::vector<std::string> argv{"/usr/bin/ssh-keygen", "-q", "-N", pass, "-C", name, "-f", (dir / name).string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (run_program(argv) != 0) throw std::runtime_error("ssh-keygen failed for " + name);
    return read_text(dir / name);
  };
  k.ed25519 = gen("id_ed25519", {"-t", "ed25519"}, "");
  k.ed25519_encrypted = gen("id_ed25519_enc", {"-t", "ed25519"}, ClientKeys::kPassphrase);
  k.rsa_pem = gen("id_rsa_pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, "");
  k.rsa_pem_encrypted = gen("id_rsa_pem_enc", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, ClientKeys::kPassphrase);
  k.unlisted = gen("id_unlisted", {"-t", "ed25519"}, "");
  for (auto n : {"id_ed25519", "id_ed25519_enc", "id_rsa_pem", "id_rsa_pem_enc"})
    k.authorized_keys += read_text(dir / (std::string(n) + ".pub"));
  return k;
}

struct SshdOptions {
  // ssh-keygen types; "ecdsa384" and "ecdsa521" are ECDSA keys on those curves.
  std::vector<std::string> host_key_types{"ed25519", "rsa"};
  bool password_auth = true;
  bool kbd_interactive = true;
  bool allow_tcp_forwarding = true;
  // Extra environment of every session, as NAME=value (for instance a PATH with fake tools first).
  std::vector<std::string> set_env;
  // The command line of the sftp subsystem (a stand-in server of the tests, for instance).
  std::string sftp_subsystem = "internal-sftp";
  // The only ciphers the server offers, as sshd's Ciphers list; empty: sshd's own.
  std::string ciphers;
  // The same for key exchange (KexAlgorithms) and host-key algorithms (HostKeyAlgorithms).
  std::string kex;
  std::string host_key_algorithms;
  // sshd's LogLevel; DEBUG1 also logs the algorithms each connection settled on.
  std::string log_level = "VERBOSE";
  // sshd's RekeyLimit (for instance "1M"); empty: sshd's own.
  std::string rekey_limit;
  // Further sshd_config lines, written as they are (for instance "MaxSessions 1\n").
  std::string extra_config;
};

// One sshd on 127.0.0.1 at a free port, with host keys of its own.
class SshdServer {
 public:
  explicit SshdServer(SshdOptions options = {}) : options_(std::move(options)) {
    user_ = &TestUser::get();
    dir_ = make_temp_dir("sshd");
    keys_ = make_client_keys(dir_);
    write_text(dir_ / "authorized_keys", keys_.authorized_keys);
    fs::create_directories("/run/sshd");
    port_ = free_port();
    generate_host_keys();
    start();
  }
  ~SshdServer() {
    daemon_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_->name; }
  const std::string& password() const { return user_->password; }
  const ClientKeys& keys() const { return keys_; }
  const fs::path& dir() const { return dir_; }
  std::string log() const { return read_text(dir_ / "sshd.log"); }

  // An outage: the daemon and every session it started go away (each by its own id), so open
  // connections end too, and the port refuses connections until listen_again().
  void stop_listening() {
    std::vector<pid_t> sessions = descendants_of(daemon_.pid());
    daemon_.stop();
    for (pid_t p : sessions) ::kill(p, SIGKILL);
  }
  // The same daemon, keys and port again.
  void listen_again() { start(); }

  // New host keys on the same port: the next connection sees a changed key.
  void swap_host_keys() {
    daemon_.stop();
    generation_ += 1;
    generate_host_keys();
    start();
  }

 private:
  // Every process below `root`, read from /proc (parent ids in each stat line).
  static std::vector<pid_t> descendants_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = read_text(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      links.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
      for (const auto& [pid, parent] : links) {
        if (parent == found[i]) found.push_back(pid);
      }
    }
    found.erase(found.begin());
    return found;
  }

  void generate_host_keys() {
    host_keys_.clear();
    for (const auto& t : options_.host_key_types) {
      auto path = dir_ / ("host_" + t + "_" + std::to_string(generation_));
      std::string type = t;
      std::string bits = t == "rsa" ? "2048" : "";
      if (t.starts_with("ecdsa") && t.size() > 5) {
        type = "ecdsa";
        bits = t.substr(5);
      }
      std::vector<std::string> argv{"/usr/bin/ssh-keygen", "-q", "-N", "", "-t", type, "-f", path.string()};
      if (!bits.empty()) argv.insert(argv.end(), {"-b", bits});
      if (run_program(argv) != 0) throw std::runtime_error("ssh-keygen failed for host key " + t);
      host_keys_.push_back(path);
    }
  }

  void start() {
    std::string cfg;
    cfg += "Port " + std::to_string(port_) + "\n";
    cfg += "ListenAddress 127.0.0.1\n";
    for (const auto& k : host_keys_) cfg += "HostKey " + k.string() + "\n";
    cfg += "PidFile " + (dir_ / "sshd.pid").string() + "\n";
    cfg += "UsePAM yes\n";
    cfg += std::string("PasswordAuthentication ") + (options_.password_auth ? "yes" : "no") + "\n";
    cfg += std::string("KbdInteractiveAuthentication ") + (options_.kbd_interactive ? "yes" : "no") + "\n";
    cfg += "PubkeyAuthentication yes\n";
    cfg += "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n";
    cfg += "StrictModes no\n";
    cfg += "PermitRootLogin no\n";
    cfg += std::string("AllowTcpForwarding ") + (options_.allow_tcp_forwarding ? "yes" : "no") + "\n";
    cfg += "MaxAuthTries 20\n";
    cfg += "LogLevel " + options_.log_level + "\n";
    cfg += "Subsystem sftp " + options_.sftp_subsystem + "\n";
    if (!options_.ciphers.empty()) cfg += "Ciphers " + options_.ciphers + "\n";
    if (!options_.kex.empty()) cfg += "KexAlgorithms " + options_.kex + "\n";
    if (!options_.host_key_algorithms.empty()) cfg += "HostKeyAlgorithms " + options_.host_key_algorithms + "\n";
    if (!options_.rekey_limit.empty()) cfg += "RekeyLimit " + options_.rekey_limit + "\n";
    cfg += options_.extra_config;
    // sshd keeps only the first SetEnv line: every variable goes on one.
    if (!options_.set_env.empty()) {
      cfg += "SetEnv";
      for (const auto& e : options_.set_env) cfg += " \"" + e + "\"";
      cfg += "\n";
    }
    write_text(dir_ / "sshd_config", cfg);
    daemon_.start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()}, dir_ / "sshd.log");
    wait_for_port(port_, "sshd");
  }

  SshdOptions options_;
  TestUser* user_ = nullptr;
  fs::path dir_;
  ClientKeys keys_;
  std::vector<fs::path> host_keys_;
  std::uint16_t port_ = 0;
  int generation_ = 0;
  Daemon daemon_;
};

// Adds the keys to, or takes them out of, the test user's own ~/.ssh/authorized_keys, the file
// that Dropbear and TinySSH read. Several test processes may do it at once: under a lock.
inline void edit_user_authorized_keys(const TestUser& user, const ClientKeys& keys, bool add) {
  const passwd* account = ::getpwnam(user.name.c_str());
  if (!account) throw std::runtime_error("no home folder for " + user.name);
  const fs::path home = account->pw_dir;
  const fs::path ssh_dir = home / ".ssh";
  const fs::path file = ssh_dir / "authorized_keys";
  fs::create_directories(ssh_dir);
  int lock_fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
  if (lock_fd >= 0) ::flock(lock_fd, LOCK_EX);
  std::string kept;
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && keys.authorized_keys.find(line) == std::string::npos) kept += line + "\n";
  }
  if (add) kept += keys.authorized_keys;
  write_text(file, kept, fs::perms(0600));
  run_program({"/usr/bin/chown", "-R", user.name + ":", ssh_dir.string()});
  fs::permissions(ssh_dir, fs::perms(0700));
  if (lock_fd >= 0) ::close(lock_fd);
}

// Dropbear on 127.0.0.1 at a free port: a second SSH server implementation, logged into as the
// same test user with its password or the fixture's client keys. Dropbear reads only the user's
// own ~/.ssh/authorized_keys, so the fixture adds its keys there and takes them out again at the
// end (under a lock: several test processes may do it at once).
class DropbearServer {
 public:
  DropbearServer() {
    user_ = &TestUser::get();
    dir_ = make_temp_dir("dropbear");
    keys_ = make_client_keys(dir_);
    port_ = free_port();
    host_key_ = dir_ / "host_ed25519";
    if (run_program({"/usr/bin/dropbearkey", "-t", "ed25519", "-f", host_key_.string()}) != 0)
      throw std::runtime_error("dropbearkey failed");
    edit_user_authorized_keys(*user_, keys_, true);
    daemon_.start({"/usr/sbin/dropbear", "-F", "-E", "-m", "-p", "127.0.0.1:" + std::to_string(port_), "-r",
                   host_key_.string(), "-P", (dir_ / "dropbear.pid").string()},
                  dir_ / "dropbear.log");
    wait_for_port(port_, "dropbear");
  }
  ~DropbearServer() {
    daemon_.stop();
    edit_user_authorized_keys(*user_, keys_, false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  DropbearServer(const DropbearServer&) = delete;
  DropbearServer& operator=(const DropbearServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_->name; }
  const std::string& password() const { return user_->password; }
  const ClientKeys& keys() const { return keys_; }
  std::string log() const { return read_text(dir_ / "dropbear.log"); }

 private:
  TestUser* user_ = nullptr;
  fs::path dir_;
  fs::path host_key_;
  ClientKeys keys_;
  std::uint16_t port_ = 0;
  Daemon daemon_;
};

struct ProxyLogin {
  std::string username;
  std::string password;
};

// A proxy daemon of the tests: its own folder and a free loopback port, stopped and removed at
// the end.
class ProxyDaemon {
 public:
  ProxyDaemon(const ProxyDaemon&) = delete;
  ProxyDaemon& operator=(const ProxyDaemon&) = delete;
  std::uint16_t port() const { return port_; }

 protected:
  explicit ProxyDaemon(const std::string& name) : dir_(make_temp_dir(name)), port_(free_port()) {}
  ~ProxyDaemon() {
    daemon_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void launch(const std::vector<std::string>& argv, const std::string& name) {
    daemon_.start(argv, dir_ / (name + ".out"));  // the daemon's console; its own log stays apart
    wait_for_port(port_, name);
  }

  fs::path dir_;
  std::uint16_t port_ = 0;
  Daemon daemon_;
};

// microsocks, optionally with a username and password of its own.
class MicrosocksProxy : public ProxyDaemon {
 public:
  explicit MicrosocksProxy(std::optional<ProxyLogin> login = std::nullopt) : ProxyDaemon("microsocks"), login_(login) {
    std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (login_) argv.insert(argv.end(), {"-u", login_->username, "-P", login_->password});
    launch(argv, "microsocks");
  }

 private:
  std::optional<ProxyLogin> login_;
};

// danted; with `system_login` it asks for the test user's system username and password.
class DanteProxy : public ProxyDaemon {
 public:
  explicit DanteProxy(bool system_login) : ProxyDaemon("danted") {
    std::string cfg;
    cfg += "logoutput: " + (dir_ / "danted.log").string() + "\n";
    cfg += "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n";
    cfg += "external: 127.0.0.1\n";
    cfg += std::string("socksmethod: ") + (system_login ? "username" : "none") + "\n";
    cfg += "clientmethod: none\n";
    cfg += "user.privileged: root\n";
    cfg += "user.unprivileged: nobody\n";
    cfg += "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n";
    cfg += "socks pass { from: 127.0.0.1/32 to: 0.0.0.0/0 command: connect }\n";
    write_text(dir_ / "danted.conf", cfg);
    launch({"/usr/sbin/danted", "-f", (dir_ / "danted.conf").string(), "-p", (dir_ / "danted.pid").string()}, "danted");
  }
};

// tinyproxy; with a login it answers 407 to a CONNECT without credentials.
class TinyProxy : public ProxyDaemon {
 public:
  explicit TinyProxy(std::optional<ProxyLogin> login = std::nullopt) : ProxyDaemon("tinyproxy") {
    fs::permissions(dir_, fs::perms(0777));  // tinyproxy drops to nobody before it writes its log
    std::string cfg;
    cfg += "Port " + std::to_string(port_) + "\n";
    cfg += "Listen 127.0.0.1\n";
    cfg += "Timeout 60\n";
    cfg += "Allow 127.0.0.1\n";
    cfg += "User nobody\nGroup nogroup\n";
    cfg += "PidFile \"" + (dir_ / "tinyproxy.pid").string() + "\"\n";
    cfg += "LogFile \"" + (dir_ / "tinyproxy.log").string() + "\"\n";
    if (login) cfg += "BasicAuth " + login->username + " " + login->password + "\n";
    write_text(dir_ / "tinyproxy.conf", cfg);
    launch({"/usr/bin/tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, "tinyproxy");
  }
};

// Accepts TCP connections (the kernel completes them) and never sends or reads a byte.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port nobody listens on: connections are refused.
inline std::uint16_t refused_port() { return free_port(); }

}  // namespace tessaline::test
