# Writes the manual page of one program from its --help (help2man), gzipped.
# Called by the build with HELP2MAN, GZIP, PROGRAM, NAME, DESCRIPTION, VERSION
# and OUTPUT.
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
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
          "--name=${DESCRIPTION}" --section=1 --output=${plain} ${PROGRAM}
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
