// windows_test_helper: what the Windows cases (tests/windows_cases.mjs) need done by a Windows
// process, on Windows itself and under wine alike, where Node.js cannot do it:
//
//   hold NAME                   opens NAME sharing nothing with anyone, writes "held" and a line
//                               end to standard output, and keeps it open until standard input
//                               ends (or two minutes pass)
//   attributes NAME [+WORD]...  with words (hidden, system, readonly), adds those attributes to
//                               NAME's; then writes NAME's attributes as words, on one line
//   create NAME CONTENT         creates NAME, holding CONTENT in UTF-8
//   remove NAME                 removes the file NAME
//   run STDERR [NAME=VALUE]... PROGRAM
//                               runs PROGRAM with the variables set, its standard input and
//                               output this helper's, its standard error this helper's
//                               (inherit), none at all (closed) or a pipe whose reader is gone
//                               (broken); exits with PROGRAM's exit status
//
// A NAME is a file's name, or "units:" and its UTF-16 units in hex separated by dots
// ("units:d800.61"), for a name that no UTF-8 carries (one with a surrogate alone). Any failure of
// the helper's own is written to standard error, and its exit status is then 125.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr UINT own_failure = 125;
constexpr DWORD longest_wait_ms = 120000;

void write_to(DWORD stream, const char* bytes, std::size_t size) {
  const HANDLE handle = ::GetStdHandle(stream);
  while (size > 0) {
    DWORD taken = 0;
    if (::WriteFile(handle, bytes, static_cast<DWORD>(size), &taken, nullptr) == 0 || taken == 0) {
      return;
    }
    bytes += taken;
    size -= taken;
  }
}

std::size_t length_of(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

void write_text(DWORD stream, const char* text) {
  write_to(stream, text, length_of(text));
}

void write_wide(DWORD stream, const wchar_t* text) {
  char bytes[4096];
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
  if (size > 1) write_to(stream, bytes, static_cast<std::size_t>(size - 1));
}

void write_number(DWORD stream, unsigned long number) {
  char digits[24];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  write_to(stream, digits + at, sizeof digits - at);
}

[[noreturn]] void fail(const char* what, const wchar_t* about, DWORD code) {
  write_text(STD_ERROR_HANDLE, "windows_test_helper: ");
  write_text(STD_ERROR_HANDLE, what);
  if (about != nullptr) {
    write_text(STD_ERROR_HANDLE, " ");
    write_wide(STD_ERROR_HANDLE, about);
  }
  if (code != 0) {
    write_text(STD_ERROR_HANDLE, ": windows error ");
    write_number(STD_ERROR_HANDLE, code);
  }
  write_text(STD_ERROR_HANDLE, "\n");
  ::ExitProcess(own_failure);
}

[[noreturn]] void usage() {
  fail(
      "usage: hold NAME | attributes NAME [+WORD]... | create NAME CONTENT | remove NAME | "
      "run inherit|closed|broken [NAME=VALUE]... PROGRAM",
      nullptr, 0);
}

bool same(const wchar_t* left, const wchar_t* right) {
  for (; *left != L'\0' && *left == *right; ++left, ++right) {
  }
  return *left == *right;
}

// The arguments after the program's name, split as Windows's C runtimes split a command line:
// blanks separate them outside quotes; 2n backslashes before a quote give n and the quote opens
// or closes, 2n+1 give n and a quote; two quotes inside quotes give one; other backslashes are
// themselves. The program's name ends at its first blank, or at its closing quote.
constexpr int most_arguments = 64;
wchar_t* arguments[most_arguments];
int argument_count = 0;

void split_command_line() {
  const wchar_t* line = ::GetCommandLineW();
  static wchar_t room[32768];
  std::size_t used = 0;
  if (*line == L'"') {
    for (++line; *line != L'\0' && *line != L'"'; ++line) {
    }
    if (*line == L'"') ++line;
  } else {
    for (; *line != L'\0' && *line != L' ' && *line != L'\t'; ++line) {
    }
  }
  for (;;) {
    while (*line == L' ' || *line == L'\t') ++line;
    if (*line == L'\0') return;
    if (argument_count == most_arguments) usage();
    arguments[argument_count++] = room + used;
    bool quoted = false;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'));) {
      std::size_t backslashes = 0;
      while (*line == L'\\') {
        ++backslashes;
        ++line;
      }
      if (*line == L'"') {
        for (std::size_t i = 0; i < backslashes / 2; ++i) room[used++] = L'\\';
        if (backslashes % 2 == 1) {
          room[used++] = L'"';
        } else if (quoted && line[1] == L'"') {
          room[used++] = L'"';
          ++line;
        } else {
          quoted = !quoted;
        }
        ++line;
      } else {
        for (std::size_t i = 0; i < backslashes; ++i) room[used++] = L'\\';
        if (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) room[used++] = *line++;
      }
    }
    room[used++] = L'\0';
  }
}

// Reads standard input to its end, for the thread that hold waits on.
DWORD WINAPI read_to_end(void*) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD count = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0) {
  }
  return 0;
}

[[noreturn]] void hold(const wchar_t* name) {
  const HANDLE file =
      ::CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("hold: cannot open", name, ::GetLastError());
  write_text(STD_OUTPUT_HANDLE, "held\n");
  const HANDLE reader = ::CreateThread(nullptr, 0, read_to_end, nullptr, 0, nullptr);
  if (reader == nullptr)
    fail("hold: no thread to wait on standard input", nullptr, ::GetLastError());
  ::WaitForSingleObject(reader, longest_wait_ms);
  ::CloseHandle(file);
  ::ExitProcess(0);
}

struct AttributeWord {
  DWORD bit;
  const wchar_t* word;
};
constexpr AttributeWord attribute_words[] = {
    {FILE_ATTRIBUTE_READONLY, L"readonly"},
    {FILE_ATTRIBUTE_HIDDEN, L"hidden"},
    {FILE_ATTRIBUTE_SYSTEM, L"system"},
    {FILE_ATTRIBUTE_DIRECTORY, L"directory"},
    {FILE_ATTRIBUTE_ARCHIVE, L"archive"},
    {FILE_ATTRIBUTE_NORMAL, L"normal"},
    {FILE_ATTRIBUTE_REPARSE_POINT, L"reparse-point"},
};

[[noreturn]] void attributes(const wchar_t* name, int first_word) {
  DWORD attributes = ::GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) fail("attributes: no file", name, ::GetLastError());
  if (first_word < argument_count) {
    for (int i = first_word; i < argument_count; ++i) {
      const wchar_t* word = arguments[i];
      if (*word != L'+') usage();
      bool known = false;
      for (const AttributeWord& each : attribute_words) {
        if (same(word + 1, each.word)) {
          attributes |= each.bit;
          known = true;
        }
      }
      if (!known) usage();
    }
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY);
    if (::SetFileAttributesW(name, attributes) == 0) {
      fail("attributes: cannot set them on", name, ::GetLastError());
    }
    attributes = ::GetFileAttributesW(name);
  }
  const wchar_t* separator = L"";
  for (const AttributeWord& each : attribute_words) {
    if ((attributes & each.bit) == 0) continue;
    write_wide(STD_OUTPUT_HANDLE, separator);
    write_wide(STD_OUTPUT_HANDLE, each.word);
    separator = L" ";
  }
  write_text(STD_OUTPUT_HANDLE, "\n");
  ::ExitProcess(0);
}

// The file name an argument gives: the argument itself, or the units it gives after "units:".
const wchar_t* name_of(const wchar_t* argument) {
  constexpr wchar_t prefix[] = L"units:";
  for (std::size_t i = 0; prefix[i] != L'\0'; ++i) {
    if (argument[i] != prefix[i]) return argument;
  }
  static wchar_t name[256];
  std::size_t size = 0;
  for (const wchar_t* at = argument + 6; *at != L'\0';) {
    std::uint32_t unit = 0;
    std::size_t digits = 0;
    for (; *at != L'\0' && *at != L'.'; ++at, ++digits) {
      const wchar_t digit = *at;
      std::uint32_t value = 0;
      if (digit >= L'0' && digit <= L'9') {
        value = static_cast<std::uint32_t>(digit - L'0');
      } else if (digit >= L'a' && digit <= L'f') {
        value = static_cast<std::uint32_t>(digit - L'a' + 10);
      } else {
        usage();
      }
      unit = unit << 4 | value;
    }
    if (digits == 0 || digits > 4 || size + 1 == sizeof name / sizeof name[0]) usage();
    name[size++] = static_cast<wchar_t>(unit);
    if (*at == L'.') ++at;
  }
  name[size] = L'\0';
  return name;
}

[[noreturn]] void create(const wchar_t* name, const wchar_t* content) {
  const HANDLE file =
      ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("create: cannot create", name, ::GetLastError());
  char bytes[4096];
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, content, -1, bytes, sizeof bytes, nullptr, nullptr);
  DWORD written = 0;
  if (count < 1 ||
      ::WriteFile(file, bytes, static_cast<DWORD>(count - 1), &written, nullptr) == 0 ||
      written != static_cast<DWORD>(count - 1)) {
    fail("create: cannot write", name, ::GetLastError());
  }
  ::CloseHandle(file);
  ::ExitProcess(0);
}

[[noreturn]] void remove(const wchar_t* name) {
  if (::DeleteFileW(name) == 0) fail("remove: cannot remove", name, ::GetLastError());
  ::ExitProcess(0);
}

HANDLE inheritable(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

[[noreturn]] void run(const wchar_t* standard_error, int first) {
  int program = first;
  for (; program < argument_count; ++program) {
    wchar_t* assignment = arguments[program];
    wchar_t* equals = assignment;
    while (*equals != L'\0' && *equals != L'=') ++equals;
    if (*equals == L'\0') break;
    *equals = L'\0';
    if (::SetEnvironmentVariableW(assignment, equals + 1) == 0) {
      fail("run: cannot set", assignment, ::GetLastError());
    }
  }
  if (program + 1 != argument_count) usage();
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inheritable(::GetStdHandle(STD_INPUT_HANDLE));
  start.hStdOutput = inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE pipe_end = nullptr;
  if (same(standard_error, L"inherit")) {
    start.hStdError = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  } else if (same(standard_error, L"closed")) {
    start.hStdError = nullptr;
  } else if (same(standard_error, L"broken")) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    if (::CreatePipe(&reader, &pipe_end, &inherited, 0) == 0) {
      fail("run: no pipe", nullptr, ::GetLastError());
    }
    ::CloseHandle(reader);
    start.hStdError = pipe_end;
  } else {
    usage();
  }
  // The command line: the program's name, quoted, and nothing else.
  static wchar_t command[32768];
  std::size_t size = 0;
  command[size++] = L'"';
  for (const wchar_t* at = arguments[program]; *at != L'\0' && size + 2 < 32768; ++at) {
    command[size++] = *at;
  }
  command[size++] = L'"';
  command[size] = L'\0';
  // In a job that ends it with this helper, should the helper itself be ended first.
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION started{};
  if (::CreateProcessW(arguments[program], command, nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                       nullptr, nullptr, &start, &started) == 0) {
    fail("run: cannot start", arguments[program], ::GetLastError());
  }
  if (job != nullptr) ::AssignProcessToJobObject(job, started.hProcess);
  ::ResumeThread(started.hThread);
  if (pipe_end != nullptr) ::CloseHandle(pipe_end);
  if (::WaitForSingleObject(started.hProcess, longest_wait_ms) != WAIT_OBJECT_0) {
    ::TerminateProcess(started.hProcess, own_failure);
    fail("run: the program did not end in time:", arguments[program], 0);
  }
  DWORD status = own_failure;
  ::GetExitCodeProcess(started.hProcess, &status);
  ::ExitProcess(status);
}

}  // namespace

int main() {
  split_command_line();
  if (argument_count < 2) usage();
  const wchar_t* verb = arguments[0];
  if (same(verb, L"hold") && argument_count == 2) hold(name_of(arguments[1]));
  if (same(verb, L"attributes")) attributes(name_of(arguments[1]), 2);
  if (same(verb, L"create") && argument_count == 3) create(name_of(arguments[1]), arguments[2]);
  if (same(verb, L"remove") && argument_count == 2) remove(name_of(arguments[1]));
  if (same(verb, L"run") && argument_count >= 3) run(arguments[1], 2);
  usage();
}
