# The wasm variant's engine: build/wasm/varnok.js (the module factory),
# varnok.wasm, varnok.worker.js (the search threads' worker script, threaded
# build only) and varnok-node.js, the launcher that speaks UCI on standard
# input and output under Node:  node build/wasm/varnok-node.js [command]

add_executable(varnok ${CMAKE_SOURCE_DIR}/src/wasm/main_wasm.cpp)
target_link_libraries(varnok PRIVATE varnok_core)
set_target_properties(varnok PROPERTIES SUFFIX ".js")

# The stack is a search thread's (8 MiB): without threads the search runs on it.
# Memory grows on demand (hash, network, thread stacks); 2 GiB at most, the
# limit of emscripten's JavaScript views.
set(VARNOK_WASM_LINK_OPTIONS
  -O3
  -sMODULARIZE=1 -sEXPORT_NAME=VarnokEngine
  -sENVIRONMENT=web,worker,node
  -sINITIAL_MEMORY=128MB -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB
  -sTOTAL_STACK=8MB
  "-sEXPORTED_FUNCTIONS=_main,_varnok_command,_varnok_release,_varnok_set_thread_limit"
  "-sEXPORTED_RUNTIME_METHODS=ccall,FS"
  -sEXIT_RUNTIME=0)
if(VARNOK_WASM_THREADS)
  # The host sets Module.varnokThreads, the most search threads it wants;
  # the pool holds twice that, as a replaced thread's worker only returns to
  # the pool after the command that ended it.
  list(APPEND VARNOK_WASM_LINK_OPTIONS
    "-sPTHREAD_POOL_SIZE=2*(Module.varnokThreads||1)"
    -sPTHREAD_POOL_SIZE_STRICT=2)
endif()
target_link_options(varnok PRIVATE ${VARNOK_WASM_LINK_OPTIONS})

configure_file(${CMAKE_SOURCE_DIR}/src/wasm/varnok-node.js ${CMAKE_BINARY_DIR}/varnok-node.js COPYONLY)

# Debian's emscripten runs its JavaScript optimiser with the system's node,
# which finds Debian's acorn package only through NODE_PATH.
if(EXISTS /usr/share/nodejs/acorn)
  set_target_properties(varnok PROPERTIES CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
endif()
