/* The adapter's way into the plug-in's main(), which registers its class:
   C may call main, C++ may not. */
int main(void);

int lv2host_plugin_main(void) { return main(); }
