// The module is the engine library whole, linked in beside this file; its
// entry point, norvo_page_engine, is in page_web_view.cpp.
