# cmake -DIN=FILE -DOUT=FILE.gz -P Gzip.cmake
# Compresses IN into OUT with gzip -9n: the header keeps neither the name
# nor the time of IN, so the same text gives the same bytes on every build,
# as the manual pages and changelogs of Debian's packages are compressed.
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "Gzip.cmake: give -DIN=file and -DOUT=file.gz")
endif()
execute_process(COMMAND gzip -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "Gzip.cmake: gzip -9n ${IN} failed: ${status}")
endif()
