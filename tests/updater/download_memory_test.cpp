// A large update package goes to disk as it arrives: the process's peak resident size grows by far less
// than the package while it is downloaded and its signature checked. The package is a sparse file served
// with sendfile(), so neither the disk nor the test's own memory holds it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "fake_service/minisign_signer.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace vellorand::updater {
namespace {

// One GET of `file` on 127.0.0.1, answered from the disk.
class SendfileServer {
 public:
  explicit SendfileServer(const std::filesystem::path& file) : size_(std::filesystem::file_size(file)) {
    file_fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (file_fd_ < 0 || listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the package server cannot start");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~SendfileServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    ::close(file_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/setup.exe"; }

 private:
  void serve_one() {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string head;
    char byte = 0;
    while (!head.ends_with("\r\n\r\n") && ::read(client, &byte, 1) == 1) head += byte;
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
    if (::write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size())) {
      off_t offset = 0;
      while (offset < static_cast<off_t>(size_) &&
             ::sendfile(client, file_fd_, &offset, size_ - static_cast<std::size_t>(offset)) > 0) {
      }
    }
    ::close(client);
  }

  std::uintmax_t size_;
  int file_fd_ = -1;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A line of /proc/self/status, in KiB.
long status_kib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

TEST(PackageDownloadMemory, ALargePackageIsWrittenToDiskNotHeld) {
  constexpr std::size_t kPackageMiB = 384;
  constexpr long kAllowedGrowthMiB = 64;  // holding the package took its whole size
  testing::TempDir dir;
  const auto package = dir / "setup.exe";
  {
    std::ofstream(package, std::ios::binary) << "MZ";
    std::filesystem::resize_file(package, kPackageMiB << 20);
  }
  fake_service::MinisignSigner signer;
  std::string signature;
  {
    // Signed through a read-only mapping, given back before the measure starts.
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, kPackageMiB << 20, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    signature =
        signer.signature_base64(std::string_view(static_cast<const char*>(mapped), kPackageMiB << 20));
    ::munmap(mapped, kPackageMiB << 20);
  }
  SendfileServer server(package);
  const auto downloads = dir / "downloads";
  std::filesystem::create_directory(downloads);
  auto updater = Updater::build({.pubkey = signer.public_key_base64(),
                                 .endpoint = server.url(),
                                 .install_mode = "passive",
                                 .current_version = "0.2.67",
                                 .comparator = nullptr,
                                 .allow_loopback_http = true,
                                 .download_folder = downloads},
                                std::make_shared<const backend::HttpClient>());
  ASSERT_TRUE(updater.ok()) << updater.error();
  Update update;
  update.download_url = server.url();
  update.signature = signature;

  // The peak resident size starts again from what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  std::uint64_t reported = 0;
  auto downloaded = updater.value().download(
      update, [&](std::size_t chunk, std::optional<std::uint64_t>) { reported += chunk; }, nullptr);
  const long peak = status_kib("VmHWM");
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_EQ(downloaded.value().size(), kPackageMiB << 20);
  EXPECT_EQ(reported, kPackageMiB << 20);
  const long growth_mib = (peak - before) / 1024;
  EXPECT_LT(growth_mib, kAllowedGrowthMiB) << "for a " << kPackageMiB << " MiB package";
}

}  // namespace
}  // namespace vellorand::updater
