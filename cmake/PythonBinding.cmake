# Whether to build the Python module: on by default when pybind11 and a
# Python with its headers and NumPy are found. A module built with
# sanitizers cannot be loaded into an ordinary interpreter, so sanitizer
# builds leave it out; a cross build has no Python of its target to build for.
set(zuraru_python_default OFF)
if(NOT ZURARU_SANITIZE STREQUAL "")
  message(STATUS "Python module left out of the sanitizer build")
elseif(CMAKE_CROSSCOMPILING)
  message(STATUS "Python module left out of the cross build")
else()
  # The system interpreter, whose python3-* packages hold NumPy and pytest.
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy" RESULT_VARIABLE zuraru_numpy_missing
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND AND NOT zuraru_numpy_missing)
    set(zuraru_python_default ON)
  else()
    message(STATUS "Python module not built: needs Python 3 with its headers (python3-dev), "
                   "pybind11 (pybind11-dev) and NumPy (python3-numpy)")
  endif()
endif()
option(ZURARU_BUILD_PYTHON "Build the Python module" ${zuraru_python_default})

if(ZURARU_BUILD_PYTHON)
  if(NOT ZURARU_SANITIZE STREQUAL "")
    message(FATAL_ERROR "The Python module cannot be built with sanitizers (ZURARU_SANITIZE=${ZURARU_SANITIZE})")
  endif()
  if(NOT (Python3_FOUND AND pybind11_FOUND))
    message(FATAL_ERROR "ZURARU_BUILD_PYTHON needs Python 3 with its headers (python3-dev) and pybind11 (pybind11-dev)")
  endif()
  if(ZURARU_BUILD_TESTS)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy, pytest, PIL" RESULT_VARIABLE zuraru_python_test_missing
                    OUTPUT_QUIET ERROR_QUIET)
    if(zuraru_python_test_missing)
      message(FATAL_ERROR "The Python module's tests need NumPy, pytest and Pillow for ${Python3_EXECUTABLE} "
                          "(python3-numpy, python3-pytest, python3-pil; scripts/setup.sh test installs them), "
                          "or configure with -DZURARU_BUILD_PYTHON=OFF")
    endif()
  endif()
endif()
