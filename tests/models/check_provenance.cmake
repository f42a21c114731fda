# The record beside the shipped model names the library version and the
# model's SHA-256, and the tool's --version shows the same.
# Without ZURARU_MODEL, the built tool finds the copy of the model in the
# build tree, BINARY_DIR/share/zuraru, and nothing of the source tree.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DVERSION=... -DTOOL=... -P check_provenance.cmake
file(SHA256 "${SOURCE_DIR}/models/nondigit.lib" sha)
file(STRINGS "${SOURCE_DIR}/models/README.md" lines REGEX "^Provenance: ")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "models/README.md must hold exactly one Provenance line, holds ${count}")
endif()
if(NOT lines MATCHES "^Provenance: zuraru ${VERSION},")
  message(FATAL_ERROR "the model record names another version than ${VERSION}: ${lines}")
endif()
if(NOT lines MATCHES "sha256 ${sha}")
  message(FATAL_ERROR "the model record's SHA-256 is not that of models/nondigit.lib (${sha}): ${lines}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "ZURARU_MODEL=${SOURCE_DIR}/models/nondigit.lib" "${TOOL}" --version
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(REPLACE "Provenance: " "model provenance: " shown "${lines}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^zuraru ${VERSION}\n" OR NOT out MATCHES "model: ${SOURCE_DIR}/models/nondigit.lib"
   OR NOT out MATCHES "${shown}")
  message(FATAL_ERROR "zuraru --version does not agree with the version and the model record:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ZURARU_MODEL "${TOOL}" --version
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "model: ${BINARY_DIR}/share/zuraru/nondigit.lib\n" OR NOT out MATCHES "${shown}")
  message(FATAL_ERROR "the built tool does not take the model of its build tree:\n${out}")
endif()
message(STATUS "version ${VERSION}, model ${sha}: the record and the tool agree")
