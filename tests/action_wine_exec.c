// Loaded into the steps' processes (LD_PRELOAD) by the tests of the action and the GitLab
// component on a Windows runner: a Windows program (a PE file, "MZ" its first two bytes) that a
// process starts through execve, as a step's bash starts the programs, is started under wine,
// as Windows itself would start it, with the same arguments, environment and standard streams,
// and its exit status is the step's to take. Every other file is started as it is. The wine to
// run is the one the variable WINE_EXEC names (a PE file is refused with ENOEXEC without it);
// wine itself is started without this library, and with TMPDIR the one WINE_TMPDIR names where
// it is set: Debian's wine keeps its server's socket under TMPDIR, and a step's own TMPDIR would
// have it start a server of its own there.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char wine_name[] = "WINE_EXEC=";
static const char wine_tmpdir_name[] = "WINE_TMPDIR=";
static const char preload_name[] = "LD_PRELOAD=";
static const char tmpdir_name[] = "TMPDIR=";

static int named(const char *entry, const char *name, size_t length) {
  return strncmp(entry, name, length - 1) == 0;
}

int execve(const char *path, char *const argv[], char *const envp[]) {
  int (*real)(const char *, char *const[], char *const[]) =
      (int (*)(const char *, char *const[], char *const[]))dlsym(RTLD_NEXT, "execve");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  char magic[2];
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return real(path, argv, envp);
  ssize_t got = read(file, magic, sizeof magic);
  close(file);
  if (got != 2 || magic[0] != 'M' || magic[1] != 'Z') return real(path, argv, envp);

  const char *wine = NULL;
  const char *wine_tmpdir = NULL;
  size_t variables = 0;
  for (char *const *entry = envp; *entry; ++entry, ++variables) {
    if (named(*entry, wine_name, sizeof wine_name)) wine = *entry + sizeof wine_name - 1;
    if (named(*entry, wine_tmpdir_name, sizeof wine_tmpdir_name)) wine_tmpdir = *entry;
  }
  if (!wine || !*wine) {
    errno = ENOEXEC;
    return -1;
  }
  size_t words = 0;
  while (argv[words]) ++words;
  char **arguments = calloc(words + 2, sizeof *arguments);
  char **environment = calloc(variables + 2, sizeof *environment);
  char *tmpdir = wine_tmpdir ? malloc(strlen(wine_tmpdir)) : NULL;
  if (!arguments || !environment || (wine_tmpdir && !tmpdir)) {
    errno = ENOMEM;
    return -1;
  }
  arguments[0] = (char *)wine;
  arguments[1] = (char *)path;
  for (size_t i = 1; i < words; ++i) arguments[i + 1] = argv[i];
  size_t kept = 0;
  for (char *const *entry = envp; *entry; ++entry) {
    if (named(*entry, preload_name, sizeof preload_name)) continue;
    if (wine_tmpdir && named(*entry, tmpdir_name, sizeof tmpdir_name)) continue;
    environment[kept++] = *entry;
  }
  if (wine_tmpdir) {
    // "TMPDIR=" and the value after "WINE_TMPDIR=", which is five bytes longer.
    strcpy(tmpdir, tmpdir_name);
    strcat(tmpdir, wine_tmpdir + sizeof wine_tmpdir_name - 1);
    environment[kept++] = tmpdir;
  }
  return real(wine, arguments, environment);
}
