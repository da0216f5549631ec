# cmake -DTOOL=velmar-db -DDATABASE=.../Velmar210DB_E.txt -DDATE=YYYY-MM-DD
#       -DLIST=sample.txt -DSTAMP=stamp -P make_shipped_database.cmake
# Puts the synthetic sample at DATABASE unless a released database was placed
# there: a file that the tool does not call the sample (whatever else it says
# of it) is never overwritten.
if(EXISTS "${DATABASE}")
  execute_process(COMMAND "${TOOL}" check "${DATABASE}"
                  OUTPUT_VARIABLE verdict ERROR_VARIABLE problem RESULT_VARIABLE status)
  string(FIND "${verdict}" "(the synthetic sample)" sample)
  if(NOT status EQUAL 0 OR sample EQUAL -1)
    message(STATUS "Keeping the camera database placed at ${DATABASE}: ${verdict}${problem}")
    file(TOUCH "${STAMP}")
    return()
  endif()
endif()
execute_process(COMMAND "${TOOL}" sample --records 50000 --seed 210 "${LIST}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${TOOL}" encrypt --date "${DATE}" "${LIST}" "${DATABASE}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${LIST}")
file(TOUCH "${STAMP}")
