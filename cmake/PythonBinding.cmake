# Whether to build the Python module. ZURARU_BUILD_PYTHON is ON, OFF or AUTO
# (the default): AUTO builds it when pybind11 and a Python with its headers
# and NumPy are found, and looks again at every configure, so that a build
# folder configured before those were installed builds the module once they
# are. Only ON and OFF, the user's own choice, stay as they were set. A
# module built with sanitizers cannot be loaded into an ordinary
# interpreter, so sanitizer builds leave it out; a cross build has no Python
# of its target to build for. The choice made is zuraru_build_python.
set(ZURARU_BUILD_PYTHON AUTO CACHE STRING "Build the Python module: ON, OFF or AUTO (when its dependencies are found)")
set_property(CACHE ZURARU_BUILD_PYTHON PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${ZURARU_BUILD_PYTHON}" zuraru_python_choice)
if(zuraru_python_choice STREQUAL "AUTO")
  set(zuraru_python_wanted AUTO)
elseif(ZURARU_BUILD_PYTHON)
  set(zuraru_python_wanted ON)
else()
  set(zuraru_python_wanted OFF)
endif()

set(zuraru_build_python OFF)
if(zuraru_python_wanted STREQUAL "OFF")
  message(STATUS "Python module not built: ZURARU_BUILD_PYTHON=${ZURARU_BUILD_PYTHON}")
elseif(NOT ZURARU_SANITIZE STREQUAL "")
  if(zuraru_python_wanted STREQUAL "ON")
    message(FATAL_ERROR "The Python module cannot be built with sanitizers (ZURARU_SANITIZE=${ZURARU_SANITIZE})")
  endif()
  message(STATUS "Python module left out of the sanitizer build")
elseif(CMAKE_CROSSCOMPILING)
  if(zuraru_python_wanted STREQUAL "ON")
    message(FATAL_ERROR "The Python module cannot be cross-built")
  endif()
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
  # NumPy is needed to use the module, not to build it: asked for, the
  # module is built without it.
  if(Python3_FOUND AND pybind11_FOUND AND (zuraru_python_wanted STREQUAL "ON" OR NOT zuraru_numpy_missing))
    set(zuraru_build_python ON)
    message(STATUS "Python module built for Python ${Python3_VERSION}")
  elseif(zuraru_python_wanted STREQUAL "ON")
    message(FATAL_ERROR "ZURARU_BUILD_PYTHON=ON needs Python 3 with its headers (python3-dev) and pybind11 (pybind11-dev)")
  else()
    message(STATUS "Python module not built: needs Python 3 with its headers (python3-dev), "
                   "pybind11 (pybind11-dev) and NumPy (python3-numpy); the next configure looks again")
  endif()
endif()

if(zuraru_build_python AND ZURARU_BUILD_TESTS)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy, pytest, PIL" RESULT_VARIABLE zuraru_python_test_missing
                  OUTPUT_QUIET ERROR_QUIET)
  if(zuraru_python_test_missing)
    message(FATAL_ERROR "The Python module's tests need NumPy, pytest and Pillow for ${Python3_EXECUTABLE} "
                        "(python3-numpy, python3-pytest, python3-pil; scripts/setup.sh test installs them), "
                        "or configure with -DZURARU_BUILD_PYTHON=OFF")
  endif()
endif()
