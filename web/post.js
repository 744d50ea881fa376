// Joined to the build's JavaScript (--post-js), in its own scope.

// SDL's audio JavaScript calls back into the program with dynCall('ip'),
// which, in an ASYNCIFY build of emscripten 3.1.6, looks for a function
// named dynCall_ip that nothing makes. The table holds the callback itself.
Module['dynCall_ip'] = function(callback, argument) {
  return wasmTable.get(callback)(argument);
};

// Starts main. Once its loop has waited for a frame, main returns to the
// browser long before it ends, and 3.1.6 forgets to end the program when
// it does: its end is awaited here, and the page hears of it by onExit
// with main's status, as when main returns at once.
Module['runShow'] = function(args) {
  callMain(args);
  if (!Asyncify.currData) {
    return;
  }
  Asyncify.whenDone().then(function(status) {
    try {
      exit(status);
    } catch (e) {
      if (!(e instanceof ExitStatus)) {
        throw e;
      }
    }
  });
};
