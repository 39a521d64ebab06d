#!/bin/sh
# The strip that cpack runs on the package's programs (CMAKE_STRIP in package.sh): as
# Debian's dh_strip does, it also drops the compiler's .comment and .note sections.
exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"
