# cmake -DSOURCE=<dir> -DOUT=<file> -P revision.cmake
#
# Writes OUT, a header defining KOVHASP_REVISION as the checkout's revision
# now ("unknown" outside a git checkout), and touches it only when the
# revision changed, so that a build recompiles only then.
execute_process(COMMAND git -C ${SOURCE} rev-parse --short=12 HEAD
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT revision)
  set(revision unknown)
endif()
file(WRITE ${OUT}.new "#define KOVHASP_REVISION \"${revision}\"\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
