# One static library per module under src/<name>, named qm_<name>.
#   qm_module(NAME name SOURCES ... DEPS ...)
# Headers are included as "<module>/<file>.hpp" from src/.
function(qm_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(qm_${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(qm_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qm_${M_NAME} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY QM_MODULES qm_${M_NAME})
  qm_layer(qm_${M_NAME} SOURCES ${M_SOURCES} DEPS ${M_DEPS})
endfunction()

# Records a target of src/ for the layer check: the folder it is declared in,
# its sources and what it links. qm_module calls it; header-only targets
# (INTERFACE libraries) call it themselves.
function(qm_layer target)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  set(sources "")
  foreach(s ${L_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${abs})
  endforeach()
  set(deps "")
  foreach(d ${L_DEPS})
    if(d MATCHES "^qm_")
      list(APPEND deps ${d})
    endif()
  endforeach()
  list(JOIN sources " " sources_text)
  list(JOIN deps " " deps_text)
  set_property(GLOBAL APPEND_STRING PROPERTY QM_LAYER_GRAPH
    "target ${target}\ndir ${CMAKE_CURRENT_SOURCE_DIR}\nsources ${sources_text}\ndeps ${deps_text}\n")
endfunction()

# Writes the module graph for tools/check_layers.py and registers the check
# (a module includes headers only of itself and of modules it links, and no
# module links one that links it back) with the unit tests.
function(qm_layer_check)
  get_property(graph GLOBAL PROPERTY QM_LAYER_GRAPH)
  file(WRITE ${CMAKE_BINARY_DIR}/module_graph.txt "${graph}")
  if(QM_TESTS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME Layers.IncludesFollowTheLinkedModules
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_layers.py
              ${CMAKE_BINARY_DIR}/module_graph.txt ${PROJECT_SOURCE_DIR}/src)
    set_tests_properties(Layers.IncludesFollowTheLinkedModules PROPERTIES LABELS unit)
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
