#include "platform/sim/SampleMachine.h"

namespace kdc::sim {

void SampleMachine::AddFile(const std::wstring& path, bool maker) {
  machine.files.AddFile(path, "sample");
  (maker ? makerFiles : otherFiles).push_back(path);
}

void SampleMachine::AddKey(RegRoot root, const std::wstring& path, bool maker) {
  machine.registry.AddKey(root, path);
  (maker ? makerKeys : otherKeys).push_back((root == RegRoot::Users ? L"HKU\\" : L"HKLM\\") + path);
}

SampleMachine::SampleMachine(bool is64Bit) : machine(is64Bit) {
  SimFolders& f = machine.folders;
  const std::wstring programFiles = f.shell[ShellFolder::ProgramFiles] + (is64Bit ? L" (x86)" : L"");
  const std::wstring model = programFiles + L"\\Kestrovan\\KF110";
  const std::wstring tapwise = programFiles + L"\\Kestrovan\\Tapwise 4.0";
  const std::wstring system = f.systemFolder;

  // The model's program folder: the driver information file goes with the product's uninstall.
  machine.files.AddFile(model + L"\\Drivers\\KF110.inf", "sample");
  for (const wchar_t* name : {L"KF110Twds.dll", L"KF110Tw.bin", L"KF110Lc.dll", L"KF110R.dll", L"TpKF110.dll",
                              L"ColorMatch.xml", L"KvScanUtil.exe", L"KF110Tw_0003_1.exe", L"KF110Tw_0012_0.exe"})
    AddFile(model + L"\\" + name, true);
  for (const wchar_t* name : {L"Tapwise.exe", L"TWMONEX.exe", L"TpCore.dll", L"KF110 Scanner\\index.htm",
                              L"Help\\Tapwise.chm", L"Profiles\\KF110 Scanner.tpf"})
    AddFile(tapwise + L"\\" + name, true);
  AddFile(f.shell[ShellFolder::ProgramFilesCommon] + L"\\Kestrovan\\KvCore.dll", true);
  AddFile(f.windowsFolder + L"\\twain_32\\KF110\\KF110.ds", true);
  AddFile(f.windowsFolder + L"\\twain_32\\S1500\\S1500.ds", true);  // a model without a program folder
  AddFile(system + L"\\KF110.dll", true);
  AddFile(system + L"\\kvgui32.dll", true);
  AddFile(f.shell[ShellFolder::LocalAppData] + L"\\Kestrovan\\TWAIN\\KF110.ini", true);
  AddFile(f.shell[ShellFolder::CommonAppData] + L"\\Kestrovan\\Corvane 4100\\state.dat", true);
  AddFile(f.shell[ShellFolder::RoamingAppData] + L"\\Kestrovan\\Tapwise 4\\buttons.xml", true);

  // Neighbours that are not the maker's, or that the run has no business with.
  AddFile(programFiles + L"\\Other Maker\\scan.exe", false);
  AddFile(f.windowsFolder + L"\\twain_32\\OtherDS\\other.ds", false);
  AddFile(system + L"\\kernel32.dll", false);
  AddFile(f.shell[ShellFolder::CommonAppData] + L"\\Kestrovan\\license.dat", false);  // the maker's own data folder
  AddFile(f.shell[ShellFolder::Desktop] + L"\\scan0001.pdf", false);

  // Published driver packages: the maker's, one of them under the maker's brand that only its
  // hardware ids give away, and another maker's.
  SimDriverStore& store = machine.driverStore;
  store.Add(L"oem3.inf", L"kf110.inf", L"Kestrovan, Inc.", {L"USB\\VID_09C5&PID_0110"});
  store.Add(L"oem8.inf", L"s1500.inf", L"Corvane Imaging", {L"USB\\VID_09c5&PID_1500"}, InfEncoding::Utf8);
  store.Add(L"oem4.inf", L"lumscan.inf", L"Lumen Software", {L"USB\\VID_04A9&PID_1909"});
  makerFiles.push_back(store.InfFolder() + L"\\oem3.inf");
  makerFiles.push_back(store.InfFolder() + L"\\oem8.inf");
  otherFiles.push_back(store.InfFolder() + L"\\oem4.inf");

  // Windows tools the removal runs; here they only have to exist.
  for (const wchar_t* tool : {L"regsvr32.exe", L"takeown.exe", L"icacls.exe"})
    machine.processes.InstallProgram(system + L"\\" + tool, [](const ProcessStart&) { return 0u; });

  installer.Add({.code = L"{6F0A1D2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B}",
                 .name = L"KF110 Scanner Driver",
                 .publisher = L"Kestrovan Imaging",
                 .version = L"4.2.1",
                 .files = {model + L"\\Drivers\\KF110.inf", model + L"\\Drivers"}});
  installer.Add({.code = L"{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}",
                 .name = L"Tapwise 4.0",
                 .publisher = L"KESTROVAN CORP.",
                 .version = L"10.0"});
  installer.Add({.code = L"{11111111-2222-3333-4444-555555555555}",
                 .name = L"Old Scanner Tool",
                 .publisher = L"Kestrovan Imaging",
                 .version = L"3.9"});
  installer.Add({.code = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
                 .name = L"Photo Editor",
                 .publisher = L"Another Company",
                 .version = L"12.0"});

  const std::wstring user = L"S-1-5-21-0-0-0-1000";
  AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles", true);
  AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Settings", true);
  AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan\\Tapwise 4.0", true);
  AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan\\S1500", true);
  AddKey(RegRoot::Users, user + L"\\SOFTWARE\\Kestrovan\\Pagevault", true);
  AddKey(RegRoot::Users, user + L"\\SOFTWARE\\Kestrovan\\Trailhand 2", true);
  AddKey(RegRoot::Users, user + L"\\SOFTWARE\\Corvane\\Corvane 4100 Pro", true);
  AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\License", false);
  AddKey(RegRoot::Users, user + L"\\SOFTWARE\\Kestrovan\\trailhand lowercase", false);
  AddKey(RegRoot::Users, user + L"\\SOFTWARE\\Other Maker\\Flicker", false);

  machine.services.Add(L"TapwiseMonitor", L"Tapwise 4.0 Monitor", kServiceRunning);
  machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning);
  machine.processes.running.push_back({4242, L"TWMONEX.exe"});
  machine.processes.running.push_back({77, L"explorer.exe"});

  machine.devices.Add(L"\\\\?\\usb#vid_09c5&pid_0110#5&1a2b3c&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                      L"USB\\VID_09C5&PID_0110\\5&1A2B3C&0&1");
  machine.devices
      .Add(L"\\\\?\\USB#VID_09C5&PID_1500#7&2b3c4d&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
           L"USB\\VID_09C5&PID_1500\\7&2B3C4D&0&2")
      .present = false;  // installed once, unplugged now
  machine.devices.Add(L"\\\\?\\usb#vid_04a9&pid_1909#1234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                      L"USB\\VID_04A9&PID_1909\\1234");  // another maker's scanner
}

}  // namespace kdc::sim
