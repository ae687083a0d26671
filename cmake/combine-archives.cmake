# Writes one static archive from several (an ar script of ADDLIB lines, run by GNU ar -M), then
# puts it in place: cmake -DAR=ar -DSCRIPT=file.mri -DARCHIVE=libX.a -P combine-archives.cmake
# The script creates ARCHIVE.new, so that a failed run leaves no half-written archive behind.
file(REMOVE ${ARCHIVE}.new)
execute_process(COMMAND ${AR} -M INPUT_FILE ${SCRIPT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${ARCHIVE}.new)
  message(FATAL_ERROR "${AR} -M ${SCRIPT} failed: ${result}")
endif()
file(RENAME ${ARCHIVE}.new ${ARCHIVE})
