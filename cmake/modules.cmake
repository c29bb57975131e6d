# One static library per module under src/<folder>, named qm_<name>.
#   qm_module(NAME name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [INCLUDE folder ...])
# The module's public headers live in its include folder as
# <include>/<folder>/<file>.hpp and are included as "<folder>/<file>.hpp". The
# module named after its folder has `include`; another module of the same
# folder names its own (`include_<part>`) with INCLUDE. Only targets that link
# the module see its include folder: there is no shared include root.
# DEPS are linked PUBLIC (the module's own headers include them, or they are
# outside libraries), PRIVATE_DEPS PRIVATE (only its sources include them).
function(qm_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDE" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT M_INCLUDE AND M_NAME STREQUAL folder)
    set(M_INCLUDE include)
  endif()
  add_library(qm_${M_NAME} STATIC ${M_SOURCES})
  foreach(dir ${M_INCLUDE})
    get_filename_component(abs ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(IS_DIRECTORY ${abs})
      target_include_directories(qm_${M_NAME} PUBLIC ${abs})
    endif()
  endforeach()
  target_link_libraries(qm_${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QM_MODULES qm_${M_NAME})
  qm_layer(qm_${M_NAME} SOURCES ${M_SOURCES} DEPS ${M_DEPS} PRIVATE_DEPS ${M_PRIVATE_DEPS} INCLUDE ${M_INCLUDE})
endfunction()

# Records a target of src/ for the layer check: the folder it is declared in,
# its sources, its include folders and the modules it links (PUBLIC and
# PRIVATE). qm_module calls it; header-only targets (INTERFACE libraries) and
# the executables call it themselves.
function(qm_layer target)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDE" ${ARGN})
  set(sources "")
  foreach(s ${L_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${abs})
  endforeach()
  set(includes "")
  foreach(i ${L_INCLUDE})
    get_filename_component(abs ${i} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(IS_DIRECTORY ${abs})
      list(APPEND includes ${abs})
    endif()
  endforeach()
  list(FILTER L_DEPS INCLUDE REGEX "^qm_")
  list(FILTER L_PRIVATE_DEPS INCLUDE REGEX "^qm_")
  list(JOIN sources " " sources_text)
  list(JOIN includes " " includes_text)
  list(JOIN L_DEPS " " public_text)
  list(JOIN L_PRIVATE_DEPS " " private_text)
  set_property(GLOBAL APPEND_STRING PROPERTY QM_LAYER_GRAPH
    "target ${target}\ndir ${CMAKE_CURRENT_SOURCE_DIR}\nsources ${sources_text}\ninclude ${includes_text}\npublic ${public_text}\nprivate ${private_text}\n")
endfunction()

# Writes the module graph for tools/check_layers.py and registers the check
# with the unit tests: every module links exactly the modules whose headers it
# includes (PUBLIC when its own headers include them), every header of src/
# lies in one module's include folder, and no module links one that links it
# back. (An include of a module that is not linked already fails the build:
# tests/layers shows it.)
function(qm_layer_check)
  get_property(graph GLOBAL PROPERTY QM_LAYER_GRAPH)
  file(WRITE ${CMAKE_BINARY_DIR}/module_graph.txt "${graph}")
  if(QM_TESTS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME Layers.LinksFollowTheIncludes
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_layers.py
              ${CMAKE_BINARY_DIR}/module_graph.txt ${PROJECT_SOURCE_DIR}/src)
    set_tests_properties(Layers.LinksFollowTheIncludes PROPERTIES LABELS unit)
  endif()
endfunction()

# One GoogleTest executable per test folder, registered with CTest.
#   qm_test(NAME name SOURCES ... DEPS ... [LABELS ...])
function(qm_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${T_NAME} ${T_SOURCES})
  target_link_libraries(test_${T_NAME} PRIVATE ${T_DEPS} qm_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  if(T_LABELS)
    gtest_discover_tests(test_${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(test_${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
macro(qm_add_subfolders)
  file(GLOB _qm_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qm_children)
  foreach(_qm_child ${_qm_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_qm_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qm_child}/CMakeLists.txt)
      add_subdirectory(${_qm_child})
    endif()
  endforeach()
endmacro()
