// Build-time generator of the embedded page: reads every file of the built
// page folder, compresses each with Brotli on its own, finds a perfect-hash
// layout for their request paths and writes one C++ source holding the table.
//
//   embed_assets <page build folder> <output .cpp>
//
// The output is rewritten only when its content changes.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/phf.hpp"

namespace fs = std::filesystem;
namespace phf = qm::assets::phf;

namespace {

struct File {
  std::string key;
  std::string data;
  std::string compressed;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool compress(const std::string& in, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  const int len = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(len));
}

struct Layout {
  std::uint64_t hash_key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> slot_of;  // file index -> slot
};

// Tries hash keys until every bucket finds a displacement that places all of
// its keys in free slots.
bool find_layout(const std::vector<File>& files, Layout& out) {
  const auto n = static_cast<std::uint32_t>(files.size());
  const std::uint32_t buckets = phf::bucket_count(n);
  for (std::uint64_t attempt = 1; attempt < 100000; ++attempt) {
    const std::uint64_t key = phf::mix(attempt * 0x9e3779b97f4a7c15ULL);
    std::vector<phf::Hashes> hashes;
    for (const auto& f : files) hashes.push_back(phf::hash(key, f.key));
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < files.size(); ++i) members[hashes[i].g % buckets].push_back(i);
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });
    std::vector<bool> taken(n, false);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> disp(buckets, {0, 0});
    std::vector<std::size_t> slot_of(files.size(), 0);
    bool ok = true;
    for (std::uint32_t b : order) {
      bool placed = members[b].empty();
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::uint32_t> slots;
          bool fits = true;
          for (std::size_t i : members[b]) {
            const std::uint32_t s = phf::slot(hashes[i], d1, d2, n);
            if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < members[b].size(); ++k) {
            taken[slots[k]] = true;
            slot_of[members[b][k]] = slots[k];
          }
          disp[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.hash_key = key;
      out.displacements = std::move(disp);
      out.slot_of = std::move(slot_of);
      return true;
    }
  }
  return false;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <page build folder> <output .cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  std::vector<File> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(it->path(), root).generic_string();
    f.data = read_all(it->path());
    if (!compress(f.data, f.compressed)) {
      std::cerr << "embed_assets: cannot compress " << f.key << "\n";
      return 1;
    }
    files.push_back(std::move(f));
  }
  if (ec) {
    std::cerr << "embed_assets: cannot read " << root << ": " << ec.message() << "\n";
    return 1;
  }
  if (files.empty()) {
    std::cerr << "embed_assets: no files in " << root << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  Layout layout;
  if (!find_layout(files, layout)) {
    std::cerr << "embed_assets: no perfect-hash layout found\n";
    return 1;
  }

  std::ostringstream o;
  o << "// Generated by tools/embed_assets from the built page. Do not edit.\n"
    << "#include \"assets/table.hpp\"\n\n"
    << "namespace qm::assets::generated {\n\nnamespace {\n\n";
  std::size_t stored = 0, served = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& c = files[i].compressed;
    stored += c.size();
    served += files[i].data.size();
    o << "// " << files[i].key << ": " << c.size() << " bytes for " << files[i].data.size() << "\n";
    o << "alignas(8) constexpr std::uint8_t data_" << i << "[] = {";
    for (std::size_t k = 0; k < c.size(); ++k) {
      if (k % 24 == 0) o << "\n";
      o << static_cast<unsigned>(static_cast<unsigned char>(c[k])) << ",";
    }
    o << "\n};\n";
  }
  std::vector<std::size_t> by_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[layout.slot_of[i]] = i;
  o << "\nconstexpr Entry slot_table[] = {\n";
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    const std::size_t i = by_slot[s];
    o << "    {" << cpp_string(files[i].key) << ", std::span<const std::uint8_t>(data_" << i << "), "
      << files[i].data.size() << "},\n";
  }
  o << "};\n\nconstexpr Displacement displacement_table[] = {\n";
  for (const auto& [d1, d2] : layout.displacements) o << "    {" << d1 << ", " << d2 << "},\n";
  o << "};\n\nconstexpr std::string_view script_hash_table[] = {\n";
  std::size_t scripts = 0;
  for (const auto& f : files) {
    if (f.key.size() > 3 && f.key.ends_with(".js")) {
      o << "    \"'sha256-" << sha256_base64(f.data) << "'\",\n";
      ++scripts;
    }
  }
  if (scripts == 0) o << "    \"\",\n";  // keeps the array non-empty; trimmed below
  o << "};\n\n}  // namespace\n\n"
    << "// " << files.size() << " files, " << stored << " bytes stored for " << served << " served.\n"
    << "constinit const std::uint64_t hash_key = " << layout.hash_key << "ULL;\n"
    << "constinit const std::span<const Displacement> displacements{displacement_table};\n"
    << "constinit const std::span<const Entry> slots{slot_table};\n"
    << "constinit const std::span<const std::string_view> script_hashes{script_hash_table, " << scripts << "};\n\n"
    << "}  // namespace qm::assets::generated\n";

  const std::string text = o.str();
  if (fs::exists(output) && read_all(output) == text) return 0;
  fs::create_directories(output.parent_path(), ec);
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::cerr << "embed_assets: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << "embed_assets: " << files.size() << " files, " << stored << " bytes stored for " << served
            << " served\n";
  return 0;
}
