/* The adapter's way into the object's main(), which registers its class.
   In these binaries the object's main() is renamed (the standalone has a
   main() of its own); C may call it, C++ may not. */
int instrument_object_main(void);

int lv2host_plugin_main(void) { return instrument_object_main(); }
