// A stand-in NvAPI for the tests, built as "nvapi64.dll": scripted GPUs with
// PCI subsystem ids, each with a lighting controller behind the I2C address
// 0xCE (the address register, the echo registers 0xA0-0xAF, and a register
// file), every transaction logged with its request fields. The test
// scripts it through the qm_fake_nvapi_* exports of the same library.
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "fake_common.hpp"
#include "lighting/nvapi_sdk.hpp"

using namespace qm::lighting::aura::nvapi;

// C linkage keeps the exported names unmangled, so they can be looked up by plain name at run
// time, and default visibility keeps them exported even when the library is built with hidden
// symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))


namespace {

// One scripted GPU. It starts with a working controller that passes the echo test, all registers
// zero and nothing failing, so a test changes just what its case needs.
struct Gpu {
  std::uint32_t subsystem = 0;
  bool pci_fails = false;
  bool controller = true;
  bool echo = true;
  // The address latch: a two-byte write to register 0x00 sets it, and a data write (0x01) or data
  // read (0x81) then works on that address. It does not advance by itself, so reaching another
  // register takes another address write first.
  std::uint16_t address = 0;
  // One byte for each 16-bit address, so indexing with a std::uint16_t cannot run past the end.
  std::vector<std::uint8_t> regs = std::vector<std::uint8_t>(0x10000, 0);
  std::set<std::uint16_t> failing_reads, failing_writes;
};

// Everything the NvAPI side and the test's controls share. Each entry point takes `m` before it
// touches the other fields.
struct State {
  std::mutex m;
  std::vector<Gpu> gpus;
  std::int32_t init_result = 0;
  std::int32_t enum_result = 0;
  // Negative means the true count is reported. Zero or more replaces it, even where it disagrees
  // with the handles written.
  std::int64_t reported_gpus = -1;
  std::set<std::uint32_t> null_interfaces;
  std::vector<QmFakeI2c> log;
  int inits = 0;
};

// Created on first use and not deleted, so a call that arrives while the process is exiting still
// finds its mutex and vectors.
State& state() {
  static State* s = new State;
  return *s;
}

// Handles are 1-based indexes.
GpuHandle handle_of(std::size_t i) { return reinterpret_cast<GpuHandle>(i + 1); }
// Undoes handle_of: handle 1 gives index 0, and a null handle or one past the last GPU gives
// nullptr with `*index` untouched. The caller must hold the mutex, and the pointer lasts only
// until a GPU is added, because the vector may then move.
Gpu* gpu_of(GpuHandle h, int* index) {
  const auto i = reinterpret_cast<std::uintptr_t>(h);
  if (i == 0 || i > state().gpus.size()) return nullptr;
  *index = static_cast<int>(i - 1);
  return &state().gpus[i - 1];
}

// Counts the call before returning the scripted result, so failing initialisations are counted
// too.
std::int32_t initialize() {
  std::lock_guard l(state().m);
  ++state().inits;
  return state().init_result;
}

std::int32_t enumerate(GpuHandle handles[MAX_PHYSICAL_GPUS], std::uint32_t* count) {
  std::lock_guard l(state().m);
  // A scripted error returns before the handles or the count are written.
  if (state().enum_result != 0) return state().enum_result;
  // The caller's array has MAX_PHYSICAL_GPUS slots, so further scripted GPUs are left out.
  const std::size_t n = std::min<std::size_t>(state().gpus.size(), MAX_PHYSICAL_GPUS);
  for (std::size_t i = 0; i < n; ++i) handles[i] = handle_of(i);
  *count = state().reported_gpus >= 0 ? static_cast<std::uint32_t>(state().reported_gpus) : static_cast<std::uint32_t>(n);
  return 0;
}

std::int32_t pci(GpuHandle h, std::uint32_t* device, std::uint32_t* subsystem, std::uint32_t* revision,
                 std::uint32_t* extended) {
  std::lock_guard l(state().m);
  int i;
  Gpu* g = gpu_of(h, &i);
  if (!g || g->pci_fails) return -1;  // nothing written
  *device = 0x2484;
  *subsystem = g->subsystem;
  *revision = 0xA1;
  *extended = 0x2484;
  return 0;
}

// Both I2C directions end here. The request is copied into a log entry first, then played against
// the GPU, and it is logged whether or not it succeeded. The status stays -1 unless one of the
// branches below accepts the request.
std::int32_t transfer(GpuHandle h, I2cInfo* r, std::uint32_t* unknown, bool write) {
  std::lock_guard l(state().m);
  QmFakeI2c t{};
  t.write = write;
  t.gpu = -1;
  t.version = r->version;
  t.display_mask = r->display_mask;
  t.is_ddc_port = r->is_ddc_port;
  t.device_address = r->device_address;
  t.port_id = r->port_id;
  t.register_address_size = r->register_address_size;
  t.data_size = r->data_size;
  t.speed = r->speed;
  t.speed_khz = r->speed_khz;
  t.is_port_id_set = r->is_port_id_set;
  // Read before anything else happens, so the log shows what the caller passed in; 0xFFFFFFFF
  // stands for a null pointer, as 0xFF does for a missing register address below.
  t.unknown_before = unknown ? *unknown : 0xFFFFFFFF;
  t.register_address = r->register_address ? r->register_address[0] : 0xFF;
  int index = -1;
  Gpu* g = gpu_of(h, &index);
  // Stays -1 in the log when the handle matches no GPU.
  t.gpu = index;
  std::int32_t status = -1;
  const std::uint8_t reg = t.register_address;
  if (g && g->controller && r->device_address == 0xCE && r->register_address && r->data) {
    if (write) {
      // At most four bytes go into the log, while the size checks below use the full data_size.
      std::memcpy(t.data, r->data, std::min<std::uint32_t>(r->data_size, 4));
      if (reg == 0x00 && r->data_size == 2) {
        // High byte first: the bytes 0x80, 0x20 select address 0x8020.
        g->address = static_cast<std::uint16_t>(r->data[0] << 8 | r->data[1]);
        status = 0;
      } else if (reg == 0x01 && r->data_size == 1) {
        // A register scripted to fail keeps its old value, and the write returns -1.
        if (!g->failing_writes.count(g->address)) {
          g->regs[g->address] = r->data[0];
          status = 0;
        }
      }
    } else if (r->data_size == 1) {
      // The echo registers answer with their offset, so 0xA5 reads as 5. With `echo` off the read
      // fails and the caller's buffer is left alone.
      if (reg >= 0xA0 && reg <= 0xAF) {
        if (g->echo) {
          r->data[0] = static_cast<std::uint8_t>(reg - 0xA0);
          status = 0;
        }
      } else if (reg == 0x81 && !g->failing_reads.count(g->address)) {
        r->data[0] = g->regs[g->address];
        status = 0;
      }
      // Data read is logged on success only; a failed read leaves the entry's data at zero.
      if (status == 0) t.data[0] = r->data[0];
    }
  }
  t.status = status;
  state().log.push_back(t);
  return status;
}

std::int32_t i2c_read(GpuHandle h, I2cInfo* r, std::uint32_t* unknown) { return transfer(h, r, unknown, false); }
std::int32_t i2c_write(GpuHandle h, I2cInfo* r, std::uint32_t* unknown) { return transfer(h, r, unknown, true); }

}  // namespace

// Maps an interface id to its function; an id outside the list, or one the test has nulled, gives
// nullptr. The functions handed out take the mutex themselves when called.
EXPORT void* nvapi_QueryInterface(std::uint32_t id) {
  {
    std::lock_guard l(state().m);
    if (state().null_interfaces.count(id)) return nullptr;
  }
  switch (id) {
    case ID_INITIALIZE: return reinterpret_cast<void*>(&initialize);
    case ID_ENUM_PHYSICAL_GPUS: return reinterpret_cast<void*>(&enumerate);
    case ID_GET_PCI_IDENTIFIERS: return reinterpret_cast<void*>(&pci);
    case ID_I2C_READ: return reinterpret_cast<void*>(&i2c_read);
    case ID_I2C_WRITE: return reinterpret_cast<void*>(&i2c_write);
    default: return nullptr;
  }
}

// ---- the test's controls ----

// Adds a GPU with that PCI subsystem id; its index.
EXPORT int qm_fake_nvapi_add_gpu(std::uint32_t subsystem) {
  std::lock_guard l(state().m);
  state().gpus.emplace_back();
  state().gpus.back().subsystem = subsystem;
  return static_cast<int>(state().gpus.size() - 1);
}
// A GPU without a lighting controller (every transaction fails), or whose
// controller fails the echo test.
EXPORT void qm_fake_nvapi_set_controller(int gpu, int present, int echo) {
  // The index must come from qm_fake_nvapi_add_gpu: at() throws for any other.
  std::lock_guard l(state().m);
  state().gpus.at(gpu).controller = present != 0;
  state().gpus.at(gpu).echo = echo != 0;
}
// Register contents, and registers whose read or write fails.
EXPORT void qm_fake_nvapi_set_registers(int gpu, std::uint16_t first, const std::uint8_t* bytes, int n) {
  std::lock_guard l(state().m);
  // The cast wraps past the top of the register file: with `first` 0xFFFF, the second byte lands
  // in register 0.
  for (int i = 0; i < n; ++i) state().gpus.at(gpu).regs[static_cast<std::uint16_t>(first + i)] = bytes[i];
}
// Looks into the register file directly, so it adds nothing to the log and ignores scripted read
// failures.
EXPORT std::uint8_t qm_fake_nvapi_register(int gpu, std::uint16_t reg) {
  std::lock_guard l(state().m);
  return state().gpus.at(gpu).regs[reg];
}
// Failures add up over calls: a zero flag leaves an earlier failure in place.
EXPORT void qm_fake_nvapi_fail_register(int gpu, std::uint16_t reg, int reads, int writes) {
  std::lock_guard l(state().m);
  if (reads) state().gpus.at(gpu).failing_reads.insert(reg);
  if (writes) state().gpus.at(gpu).failing_writes.insert(reg);
}
// The PCI identifiers call fails without writing its outputs.
EXPORT void qm_fake_nvapi_fail_pci(int gpu) {
  std::lock_guard l(state().m);
  state().gpus.at(gpu).pci_fails = true;
}
// Sets all three together; 0, 0, -1 brings back the initial behaviour.
EXPORT void qm_fake_nvapi_results(std::int32_t init, std::int32_t enumerate, std::int64_t reported_gpus) {
  std::lock_guard l(state().m);
  state().init_result = init;
  state().enum_result = enumerate;
  state().reported_gpus = reported_gpus;
}
EXPORT void qm_fake_nvapi_null_interface(std::uint32_t id) {
  std::lock_guard l(state().m);
  state().null_interfaces.insert(id);
}
EXPORT int qm_fake_nvapi_inits() {
  std::lock_guard l(state().m);
  return state().inits;
}
// The transactions so far (copied into `out`, at most `capacity`); their number.
EXPORT std::size_t qm_fake_nvapi_log(QmFakeI2c* out, std::size_t capacity, int clear) {
  std::lock_guard l(state().m);
  // The full number is returned even when `capacity` is smaller, so a caller can tell that entries
  // were left out. Clearing drops those uncopied entries too.
  const std::size_t n = state().log.size();
  for (std::size_t i = 0; i < n && i < capacity; ++i) out[i] = state().log[i];
  if (clear) state().log.clear();
  return n;
}
