#!/usr/bin/env bash
# Checks that programs carry none of the C++ runtime: no symbol, defined or referenced, of its
# exception handling, type information, allocation operators (placement new, which the headers
# define, is not one) or aborts, by libstdc++'s and libc++'s names alike. The C library's own __cxa_atexit and the unwinder a static glibc calls are not
# the C++ runtime and are let be.
# Usage: no_cxx_runtime.sh NM PROGRAM...
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 NM PROGRAM..." >&2; exit 2; }
nm=$1
shift
runtime='__cxa_(allocate_exception|throw|begin_catch|rethrow|demangle|pure_virtual|guard_acquire)'
runtime+='|__gxx_personality|_ZT[ISV]St|__cxxabiv1|_ZSt9terminate|_ZSt[0-9]+__throw_'
runtime+='|__libcpp_verbose_abort|_Zn[wa][jmy](@|$|RKSt9nothrow_t|St11align_val_t)|_Zd[la]Pv(@|$|[jmy])'
status=0
for program; do
  found=$("$nm" -P "$program" | awk '{print $1}' | { grep -E "$runtime" || true; } | sort -u)
  if [ -n "$found" ]; then
    echo "FAILED: $program carries the C++ runtime: $(head -n 5 <<<"$found" | tr '\n' ' ')"
    status=1
  else
    echo "$program: no C++ runtime"
  fi
done
exit "$status"
