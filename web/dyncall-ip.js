// SDL's audio JavaScript calls back into the program with dynCall('ip'),
// which, in an ASYNCIFY build of emscripten 3.1.6, looks for a function
// named dynCall_ip that nothing makes. The table holds the callback itself.
Module['dynCall_ip'] = function(callback, argument) {
  return wasmTable.get(callback)(argument);
};
