# cmake -DTOOL=velmar-db -DDATABASE=.../Velmar210DB_E.txt -DDATE=YYYY-MM-DD
#       -DCONFIG=.../DFUpdate_corvane.conf -DLIST=sample.txt -DSTAMP=stamp
#       -P make_shipped_database.cmake
# Puts the synthetic sample at DATABASE unless a released database was placed
# there: a file that the tool does not call the sample (whatever else it says
# of it) is never overwritten. STAMP records the date of the last look.
if(EXISTS "${DATABASE}" AND EXISTS "${STAMP}")
  file(READ "${STAMP}" stamped)
  if(stamped STREQUAL "${DATE}" AND NOT "${TOOL}" IS_NEWER_THAN "${STAMP}"
     AND NOT "${CONFIG}" IS_NEWER_THAN "${STAMP}" AND NOT "${DATABASE}" IS_NEWER_THAN "${STAMP}")
    return()  # nothing changed since
  endif()
endif()
if(EXISTS "${DATABASE}")
  execute_process(COMMAND "${TOOL}" check "${DATABASE}"
                  OUTPUT_VARIABLE verdict ERROR_VARIABLE problem RESULT_VARIABLE status)
  string(FIND "${verdict}" "(the synthetic sample)" sample)
  if(NOT status EQUAL 0 OR sample EQUAL -1)
    message(STATUS "Keeping the camera database placed at ${DATABASE}: ${verdict}${problem}")
    file(WRITE "${STAMP}" "${DATE}")
    return()
  endif()
endif()
message(STATUS "Making the sample camera database of ${DATE}: ${DATABASE}")
execute_process(COMMAND "${TOOL}" sample --records 50000 --seed 210 "${LIST}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${TOOL}" encrypt --date "${DATE}" "${LIST}" "${DATABASE}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${LIST}")
file(WRITE "${STAMP}" "${DATE}")
