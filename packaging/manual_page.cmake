# Writes the manual page of one program from its --help-all (help2man), gzipped.
# Called by the build with HELP2MAN, GZIP, AWK, PROGRAM, NAME, DESCRIPTION,
# VERSION, SECTIONS (the awk program that arranges the help for help2man),
# INCLUDE (the page's FILES, EXAMPLES and SEE ALSO) and OUTPUT.
# The version is given rather than asked, and the window system is offscreen,
# so that any program that answers --help gets a page.
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REGEX REPLACE "\\.gz$" "" plain ${OUTPUT})
set(ENV{QT_QPA_PLATFORM} offscreen)
# Qt warns on standard error (which becomes part of the page) without one.
set(runtime ${dir}/runtime)
file(MAKE_DIRECTORY ${runtime})
file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${runtime})
set(ENV{ASAN_OPTIONS} detect_leaks=0)
set(ENV{TSAN_OPTIONS} report_bugs=0)
# help2man names the page after the program it runs: a wrapper of the same
# name that passes the help through the arranging awk program.
set(wrapper_dir ${dir}/wrapper)
file(MAKE_DIRECTORY ${wrapper_dir})
set(wrapper ${wrapper_dir}/${NAME})
file(WRITE ${wrapper}
  "#!/bin/sh\n\"${PROGRAM}\" \"$@\" 2>&1 | \"${AWK}\" -f \"${SECTIONS}\"\n")
file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
          --help-option=--help-all --include=${INCLUDE}
          "--name=${DESCRIPTION}" --section=1 --output=${plain} ${wrapper}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man could not make the page of ${NAME}: ${result} ${errors}")
endif()
execute_process(COMMAND ${GZIP} -9nf ${plain} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip could not pack ${plain}")
endif()
