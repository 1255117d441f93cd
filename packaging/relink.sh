#!/bin/sh
# Links the programs again from their object code, with the compiler found as c++ (or $CXX) and
# the C library and C++ runtime it links: what the GNU LGPL lets every user of a program that
# carries the GNU C Library do. The programs go to ../bin, beside this directory.
set -eu
cd "$(dirname "$0")"
for program in readme_action readme_action_report; do
  "${CXX:-c++}" -static-pie -Wl,-z,relro,-z,now -o "../bin/$program" "$program.o" libwrite_a_readme.a
done
