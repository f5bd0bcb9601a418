#include "tests/campaigns/campaign_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace patentes::testing {

namespace {

// Makes every pwrite64 of this process stop for its tracer; no other system
// call stops, so a traced run goes at nearly its own speed.
void stopAtRecordWrites() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(126);
  }
}

// A campaign's run: the script on standard input, standard output and error
// together, and time for the slowest run under the sanitizers.
ProgramOptions campaignOptions(const std::string& script) {
  ProgramOptions options;
  options.input = script;
  options.errorsToOutput = true;
  options.timeLimit = std::chrono::minutes(9);
  return options;
}

// Divides `items` into as few nodes of at most `perNode` as will hold them,
// their sizes differing by one at most.
void spreadEvenly(std::size_t items, std::size_t perNode, std::vector<std::size_t>& sizes) {
  const std::size_t nodes = (items + perNode - 1) / perNode;
  sizes.assign(nodes, items / nodes);
  for (std::size_t i = 0; i < items % nodes; ++i) {
    ++sizes[i];
  }
}

}  // namespace

RunOutcome runProgram(const std::string& script, std::optional<std::uint64_t> fileSizeLimit) {
  ProgramOptions options = campaignOptions(script);
  options.fileSizeLimit = fileSizeLimit;
  return testing::runProgram(PATENTES_BINARY, options);
}

KillTrace runProgramAndKill(const std::string& script, std::uint64_t fileBytes, KillPoint at) {
  ProgramOptions options = campaignOptions(script);
  // The leak check of the sanitizer build cannot run under a tracer.
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  options.beforeExec = [] {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);  // waits for the tracer to set its options
    stopAtRecordWrites();
  };
  StartedProgram child = startProgram(PATENTES_BINARY, options);
  KillTrace trace;
  std::optional<int> ended;  // the wait status when it ended before the kill point
  int status = 0;
  ::waitpid(child.pid, &status, 0);  // the child's own SIGSTOP
  ::ptrace(PTRACE_SETOPTIONS, child.pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL);
  std::uint64_t fileEnd = fileBytes;
  std::uint32_t target = at.append == 0 ? at.write + 1 : 0;
  int pass = 0;  // the signal to deliver when the child goes on
  for (;;) {
    ::ptrace(PTRACE_CONT, child.pid, nullptr, pass);
    pass = 0;
    if (::waitpid(child.pid, &status, 0) < 0) {
      break;
    }
    if (!WIFSTOPPED(status)) {
      ended = status;
      break;
    }
    if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);  // SIGTRAP: the exec
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, child.pid, sizeof info, &info);
    if (info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
      continue;
    }
    const std::uint64_t offset = info.seccomp.args[3];
    const bool append = offset >= fileEnd;
    const std::uint32_t number = trace.writes + 1;  // this write's number in the run
    if (append && trace.appends + 1 == at.append) {
      target = number + at.write;
    }
    if (number == target) {
      ::kill(child.pid, SIGKILL);  // the write has not been made
      break;
    }
    ++trace.writes;
    trace.appends += append ? 1 : 0;
    fileEnd = std::max(fileEnd, offset + info.seccomp.args[2]);
  }
  trace.outcome = finishProgram(child, options, ended);
  return trace;
}

RunOutcome runVerifier(const std::string& path) {
  ProgramOptions options = campaignOptions("");
  options.arguments = {path};
  return testing::runProgram(PATENTES_VERIFIER, options);
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> recordBytes(const std::vector<Node>& nodes) {
  std::vector<std::uint8_t> bytes(nodes.size() * NODE_SIZE);
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    NodeRecord record;
    encodeNode(nodes[r], record);
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<long>(r * NODE_SIZE));
  }
  return bytes;
}

std::vector<Node> buildTree(std::uint32_t keyCount,
                            const std::function<std::string(std::uint32_t)>& keyAt,
                            std::size_t leafFill, std::size_t internalFill) {
  // Record 0 is held for the root; every other node is appended as it is
  // made, so the node made last, the root, moves into record 0 at the end.
  std::vector<Node> records(1);
  std::vector<std::pair<NodeAddress, PlateKey>> level;  // record and least key

  std::vector<std::size_t> sizes;
  spreadEvenly(keyCount, leafFill, sizes);
  std::uint32_t next = 0;
  for (std::size_t j = 0; j < sizes.size(); ++j) {
    Node leaf;
    for (std::size_t i = 0; i < sizes[j]; ++i, ++next) {
      ++leaf.count;
      leaf.keys[leaf.count] = PlateKey::fromText(keyAt(next));
      leaf.ptrs[leaf.count] = static_cast<DataRef>(next % 65535 + 1);
    }
    const auto record = static_cast<NodeAddress>(records.size());
    leaf.ptrs[0] = j + 1 < sizes.size() ? static_cast<NodeAddress>(record + 1) : 0;
    level.emplace_back(record, leaf.keys[1]);
    records.push_back(leaf);
  }
  for (std::uint8_t height = 1; level.size() > 1; ++height) {
    std::vector<std::pair<NodeAddress, PlateKey>> above;
    spreadEvenly(level.size(), internalFill + 1, sizes);
    std::size_t child = 0;
    for (const std::size_t children : sizes) {
      Node node;
      node.level = height;
      node.ptrs[0] = level[child].first;
      const PlateKey least = level[child].second;
      for (std::size_t i = 1; i < children; ++i) {
        ++node.count;
        node.keys[node.count] = level[child + i].second;
        node.ptrs[node.count] = level[child + i].first;
      }
      child += children;
      above.emplace_back(static_cast<NodeAddress>(records.size()), least);
      records.push_back(node);
    }
    level = std::move(above);
  }
  records.front() = records.back();
  records.pop_back();
  if (records.front().level == 0) {
    records.front().ptrs[0] = 0;  // a leaf root is the only leaf
  }
  return records;
}

}  // namespace patentes::testing
