/* A minimal COM-server-shaped DLL for the export reader's tests. Built for both widths and with
   or without the unregistration export; MANY_EXPORTS surrounds it with names on both sides so the
   name table has to be searched. */
#define EXPORT __declspec(dllexport)

EXPORT long DllRegisterServer(void) { return 0; }
#ifdef WITH_UNREGISTER
EXPORT long DllUnregisterServer(void) { return 0; }
#endif
#ifdef MANY_EXPORTS
#define F(n) EXPORT int n(void) { return __LINE__; }
F(Aardvark) F(Badger) F(Camel) F(DllCanUnloadNow) F(DllGetClassObject) F(DllInstall) F(DllUnregisterServe)
F(DllUnregisterServerEx) F(Eagle) F(Ferret) F(Gecko) F(Heron) F(Ibis) F(Jackal) F(Koala) F(Lemur)
F(Marmot) F(Newt) F(Ocelot) F(Puffin) F(Quail) F(Raven) F(Stoat) F(Tapir) F(Urchin) F(Vole)
#endif
