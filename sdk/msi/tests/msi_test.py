#!/usr/bin/python3
"""Tests of the Windows installer (ctest builds it first, msi.build).

    msi_test.py --build-dir B --source-dir S --msi X.msi --stage STAGE --work W STEP

Steps:
  tables  the MSI's tables as msiinfo reads them: the files and their folders are the release
          archive's, with the archive's (signed) bytes; the components, the service, its control
          events, its SID and failure actions, the configuration folder's access, the event source,
          the PATH entry, the upgrade rows, the features, the properties and the default
          configuration file
  wine    the MSI run by Wine's msiexec as an administrator would, in a fresh prefix: install,
          what is installed and running (served to a Modbus client and to curl over simulated
          boards), uninstall and what is left; then an MSI of a lower version, built here, with an
          edited configuration file, upgraded in place by the MSI
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
import pe_check  # noqa: E402  (the PE reader of scripts/, for the files' version resource)

VERSION = "5.0.0"
LOWER_VERSION = "4.9.0"
SERVICE = "tobrelio-server"
ACCOUNT = r"NT AUTHORITY\LocalService"
INSTALL_DIR = r"C:\Program Files\tobrelio"
CONF = r"C:\ProgramData\tobrelio\tobrelio-server.conf"
EVENT_SOURCE = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\tobrelio-server"
SYSTEM_ENVIRONMENT = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
DOUBLES = ("setupapi.dll", "winusb.dll", "simboards.dll")
# Board 3 with input lines 0 and 7 on, as the service's simulated boards.
BOARDS = "3:inputs=81"
INPUTS_OF_3 = [True, False, False, False, False, False, False, True]

# Component attributes, ServiceControl events and ServiceInstall types, as the MSI tables spell them.
COMPONENT_64BIT, COMPONENT_PERMANENT, COMPONENT_NEVER_OVERWRITE = 0x100, 0x10, 0x80
START_ON_INSTALL, STOP_ON_INSTALL, STOP_ON_UNINSTALL, DELETE_ON_UNINSTALL = 0x1, 0x2, 0x20, 0x80
OWN_PROCESS, AUTO_START = 0x10, 2
UPGRADE_MIGRATE_FEATURES, UPGRADE_ONLY_DETECT, UPGRADE_MIN_INCLUSIVE = 0x1, 0x2, 0x100


class Failure(Exception):
    pass


def run(command, env=None, cwd=None, expect_success=True, timeout=300, quiet=False):
    shown = " ".join(str(c) for c in command)
    print("$ " + shown, flush=True)
    # The output goes through a file: a program that a Wine program leaves running (the service,
    # Wine's own services) would keep a pipe open and hold the test up.
    with tempfile.TemporaryFile() as capture:
        result = subprocess.run([str(c) for c in command], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=capture, stderr=subprocess.STDOUT, timeout=timeout)
        capture.seek(0)
        output = capture.read().decode("utf-8", "replace").replace("\r\n", "\n")
    if not quiet or result.returncode != 0:
        print(output, end="" if output.endswith("\n") or not output else "\n", flush=True)
    if expect_success and result.returncode != 0:
        raise Failure("exit status %d: %s" % (result.returncode, shown))
    return result.returncode, output


def expect(what, expected, actual):
    if expected != actual:
        raise Failure("%s: expected %r, found %r" % (what, expected, actual))
    print("ok: %s" % what, flush=True)


def check(what, condition, detail=""):
    if not condition:
        raise Failure("%s%s" % (what, ": " + detail if detail else ""))
    print("ok: %s" % what, flush=True)


class Msi:
    """The tables of one MSI, read by msiinfo export."""

    def __init__(self, path):
        self.path = path

    def rows(self, table):
        _, text = run(["msiinfo", "export", self.path, table], quiet=True)
        lines = text.splitlines()
        columns = lines[0].split("\t")
        return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]

    def keyed(self, table, key):
        return {row[key]: row for row in self.rows(table)}

    def directories(self):
        """Each directory's path from the root, its folder names joined with '/' (the long names)."""
        table = self.keyed("Directory", "Directory")

        def path(name):
            row = table[name]
            default = row["DefaultDir"].split(":")[-1].split("|")[-1]
            parent = row["Directory_Parent"]
            if not parent or parent == name:
                return []
            own = [] if default == "." else [default]
            # The standard folders are where Windows says; they name themselves.
            if not table[parent]["Directory_Parent"]:
                own = [name] if default == "." else [name, default]
            return path(parent) + own

        return {name: "/".join(path(name)) for name in table}


def step_tables(ctx):
    msi = Msi(ctx.msi)
    folders = msi.directories()
    files = msi.keyed("File", "File")
    components = msi.keyed("Component", "Component")
    installed = {}
    for key, row in files.items():
        name = row["FileName"].split("|")[-1]
        installed[folders[components[row["Component_"]]["Directory_"]] + "/" + name] = key

    # The files: the archive's, under Program Files\tobrelio, and the configuration file.
    with open(os.path.join(ctx.source, "sdk", "tests", "archive_files.txt")) as listing:
        archive = sorted(line.strip() for line in listing if line.strip())
    program_files = "ProgramFiles64Folder/tobrelio/"
    expect("installed files", sorted([program_files + path for path in archive]
                                     + ["CommonAppDataFolder/tobrelio/tobrelio-server.conf"]), sorted(installed))

    # Their bytes: the archive's tree, signed PE files among them; the default configuration file.
    extracted = ctx.fresh("extracted")
    run(["msiextract", "-C", extracted, ctx.msi], quiet=True)
    for path in archive:
        with open(os.path.join(extracted, "tobrelio", path), "rb") as got, open(os.path.join(ctx.stage, path), "rb") as want:
            data = got.read()
            check("%s as in the archive's tree" % path, data == want.read())
        if path.endswith((".exe", ".dll")):
            kinds = [kind for _, kind, _ in pe_check.PeFile(data).certificates()]
            expect("%s signed" % path, [pe_check.WIN_CERT_TYPE_PKCS_SIGNED_DATA], kinds)
    with open(os.path.join(extracted, "tobrelio", "tobrelio-server.conf")) as got, open(ctx.default_conf) as want:
        default = got.read()
        expect("default configuration file", want.read(), default)
    options = configuration(default)
    listeners = [value for name, value in options if name in ("listen", "http")]
    check("the default configuration listens on loopback only", listeners and all(
        value.startswith("127.0.0.1:") or value.startswith("[::1]:") for value in listeners), str(options))

    # Components: every one 64-bit; only the configuration file's is permanent and never overwritten.
    conf_component = files[installed["CommonAppDataFolder/tobrelio/tobrelio-server.conf"]]["Component_"]
    for name, row in components.items():
        attributes = int(row["Attributes"])
        kept = COMPONENT_PERMANENT | COMPONENT_NEVER_OVERWRITE
        check("component %s is 64-bit" % name, attributes & COMPONENT_64BIT)
        expect("component %s permanent and never overwritten" % name, name == conf_component,
               attributes & kept == kept)
        if name != conf_component:
            expect("component %s neither" % name, 0, attributes & kept)
        check("component %s has its file as key path" % name, row["KeyPath"] in files)
    server_component = files[installed[program_files + "bin/tobrelio-server.exe"]]["Component_"]
    tool_component = files[installed[program_files + "bin/tobrelctl.exe"]]["Component_"]
    expect("the server is its component's key path", installed[program_files + "bin/tobrelio-server.exe"],
           components[server_component]["KeyPath"])

    # The service: the server's own component, automatic start, the account from SERVICEACCOUNT,
    # whose default is LocalService, and the configuration file on its command line.
    properties = {row["Property"]: row["Value"] for row in msi.rows("Property")}
    sequence = {row["Action"]: int(row["Sequence"]) for row in msi.rows("InstallExecuteSequence")}
    services = msi.rows("ServiceInstall")
    expect("one service", 1, len(services))
    service = services[0]
    for column, value in (("Name", SERVICE), ("ServiceType", str(OWN_PROCESS)), ("StartType", str(AUTO_START)),
                          ("StartName", "[SERVICEACCOUNT]"), ("Component_", server_component),
                          ("Arguments", 'service run --config "[%s]tobrelio-server.conf"'
                           % components[conf_component]["Directory_"])):
        expect("service %s" % column, value, service[column])
    expect("folder of the configuration file", "CommonAppDataFolder/tobrelio",
           folders[components[conf_component]["Directory_"]])
    expect("default SERVICEACCOUNT", ACCOUNT, properties.get("SERVICEACCOUNT"))
    secure = properties.get("SecureCustomProperties", "").split(";")
    for name in ("SERVICEACCOUNT", "SERVICEPASSWORD", "WIX_UPGRADE_DETECTED"):
        check("%s reaches the installation (SecureCustomProperties)" % name, name in secure)
    expect("the password kept out of logs", "SERVICEPASSWORD", properties.get("MsiHiddenProperties"))
    controls = msi.rows("ServiceControl")
    expect("one service control", 1, len(controls))
    control = controls[0]
    events = START_ON_INSTALL | STOP_ON_INSTALL | STOP_ON_UNINSTALL | DELETE_ON_UNINSTALL
    for column, value in (("Name", SERVICE), ("Event", str(events)), ("Wait", "1"), ("Component_", server_component)):
        expect("service control %s" % column, value, control[column])

    # The service's own SID in its token, a restart after a failure, and the configuration folder
    # closed to all but the system, administrators and the service, set with the service.
    sys.path.insert(0, os.path.join(ctx.source, "sdk", "msi"))
    import make_msi

    expect("a service SID as Windows computes it", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
           make_msi.service_sid("TrustedInstaller"))
    expect("service configuration", [{"Name": SERVICE, "Event": "1", "ConfigType": "5", "Argument": "1",
                                      "Component_": server_component}],
           [{k: v for k, v in row.items() if k != "MsiServiceConfig"} for row in msi.rows("MsiServiceConfig")])
    failure_actions = msi.rows("MsiServiceConfigFailureActions")
    expect("restart after a failure", [(SERVICE, "1", "1[~]1[~]1", server_component)],
           [(row["Name"], row["Event"], row["Actions"], row["Component_"]) for row in failure_actions])
    data_dir = components[conf_component]["Directory_"]
    expect("the configuration folder made with the service", [{"Directory_": data_dir, "Component_": server_component}],
           msi.rows("CreateFolder"))
    expect("the configuration folder's access", [(data_dir, "CreateFolder",
            "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;%s)" % make_msi.service_sid(SERVICE))],
           [(row["LockObject"], row["Table"], row["SDDLText"]) for row in msi.rows("MsiLockPermissionsEx")])
    for action, before in (("CreateFolders", "InstallServices"), ("MsiConfigureServices", "StartServices")):
        check("%s sequenced before %s" % (action, before), 0 < sequence.get(action, 0) < sequence[before])

    # The event source, written and removed with the server.
    event_key = EVENT_SOURCE.split("\\", 1)[1]
    registry = sorted((row["Root"], row["Key"].rstrip("\\"), row["Name"], row["Value"], row["Component_"])
                      for row in msi.rows("Registry"))
    expect("registry rows", sorted([
        ("2", event_key, "-", "", server_component),
        ("2", event_key, "EventMessageFile", "[#%s]" % installed[program_files + "bin/tobrelio-server.exe"],
         server_component),
        ("2", event_key, "TypesSupported", "#7", server_component),
    ]), registry)

    # The PATH entry: the folder of tobrelctl.exe appended to the system PATH with the tool.
    bin_folder = components[tool_component]["Directory_"]
    expect("environment rows", [{"Environment": "PathToBin", "Name": "=-*PATH",
                                 "Value": "[~];[%s]bin" % folders_key(folders, "ProgramFiles64Folder/tobrelio"),
                                 "Component_": tool_component}], msi.rows("Environment"))
    expect("bin folder", "ProgramFiles64Folder/tobrelio/bin", folders[bin_folder])
    for action, after in (("RemoveEnvironmentStrings", "RemoveRegistryValues"),
                          ("WriteEnvironmentStrings", "WriteRegistryValues")):
        check("%s is sequenced after %s" % (action, after),
              sequence.get(action, 0) > sequence[after] and sequence[action] < sequence["InstallFinalize"])

    # Upgrades: an older version is found and removed first; a newer one stops the installation.
    upgrade_code = properties["UpgradeCode"]
    upgrades = sorted((row["UpgradeCode"], row["VersionMin"], row["VersionMax"], int(row["Attributes"]) &
                       (UPGRADE_ONLY_DETECT | UPGRADE_MIN_INCLUSIVE), row["ActionProperty"]) for row in msi.rows("Upgrade"))
    expect("upgrade rows", sorted([
        (upgrade_code, "", VERSION, 0, "WIX_UPGRADE_DETECTED"),
        (upgrade_code, VERSION, "", UPGRADE_ONLY_DETECT, "WIX_DOWNGRADE_DETECTED"),
    ]), upgrades)
    check("older versions are removed before this one is installed",
          sequence["InstallValidate"] < sequence["RemoveExistingProducts"] < sequence["InstallInitialize"])
    check("a newer version stops the installation",
          any("WIX_DOWNGRADE_DETECTED" in row["Condition"] for row in msi.rows("LaunchCondition")))

    # The features: the service and its configuration may be left out; everything else may not.
    features = msi.keyed("Feature", "Feature")
    expect("features and their parents", {"Library": "", "Service": "Library"},
           {name: row["Feature_Parent"] for name, row in features.items()})
    in_feature = {row["Component_"]: row["Feature_"] for row in msi.rows("FeatureComponents")}
    expect("the service feature's components", sorted([server_component, conf_component]),
           sorted(c for c, f in in_feature.items() if f == "Service"))
    expect("every other component in the library's feature", sorted(set(components) - {server_component, conf_component}),
           sorted(c for c, f in in_feature.items() if f == "Library"))

    # "Apps and features": the maker's name as the shipped files say it, the version, the README.
    with open(os.path.join(ctx.stage, "bin", "tobrelio.dll"), "rb") as handle:
        strings = pe_check.PeFile(handle.read()).version_info()["tables"]["041104B0"]
    expect("Manufacturer", strings["CompanyName"], properties.get("Manufacturer"))
    expect("ProductVersion", VERSION, properties.get("ProductVersion"))
    expect("ProductName", "tobrelio", properties.get("ProductName"))
    actions = msi.keyed("CustomAction", "Action")
    install_dir = folders_key(folders, "ProgramFiles64Folder/tobrelio")
    for name, value in (("ARPREADME", "[%s]README.md" % install_dir), ("ARPINSTALLLOCATION", "[%s]" % install_dir)):
        setters = [row for row in actions.values() if row["Source"] == name]
        expect(name, [value], [row["Target"] for row in setters])
        check("%s set before the product is registered" % name,
              sequence[setters[0]["Action"]] < sequence["RegisterProduct"])
    _, summary = run(["msiinfo", "suminfo", ctx.msi])
    check("a 64-bit package", re.search(r"^Template: x64;1033$", summary, re.M))


def folders_key(folders, path):
    return next(name for name, place in folders.items() if place == path)


WINE, WINESERVER = "/usr/lib/wine/wine64", "/usr/lib/wine/wineserver"


class NoCase(dict):
    """Registry value names: Windows ignores their case (Wine writes "ReadMe" where Windows writes
    "Readme")."""

    def __setitem__(self, key, value):
        super().__setitem__(key.lower(), value)

    def get(self, key, default=None):
        return super().get(key.lower(), default)

    def __getitem__(self, key):
        return super().__getitem__(key.lower())


class Wine:
    """A fresh prefix, its Wine server kept up until stop(): without it, Wine ends the prefix's
    services as soon as no other program of the prefix runs."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = {k: v for k, v in os.environ.items() if k != "WINEDLLOVERRIDES"}
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all")

    def start(self, registry):
        """Makes the prefix, adds REGISTRY's values ((key, name, data) each), and starts the prefix's
        services, which take their environment from the registry as it is then."""
        run([WINE, "wineboot", "--init"], env=dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml="), quiet=True)
        for key, name, data in registry:
            self.run("reg", "add", key, "/v", name, "/d", data, "/f", quiet=True)
        run([WINESERVER, "-w"], env=self.env)
        run([WINESERVER, "-p"], env=self.env)
        # Wine's services start with this program, with no output of ours to hold.
        run([WINE, "cmd", "/c", "exit"], env=self.env)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def run(self, *arguments, **options):
        return run([WINE] + list(arguments), env=self.env, **options)

    def path(self, windows_path):
        """Where a path of drive C: is in the prefix."""
        drive, _, rest = windows_path.partition(":\\")
        assert drive.upper() == "C", windows_path
        return os.path.join(self.prefix, "drive_c", *rest.split("\\"))

    def registry(self, key):
        """The values of a registry key as {name: data}, or None when the key is not there."""
        code, output = self.run("reg", "query", key, expect_success=False, quiet=True)
        if code != 0:
            return None
        values = NoCase()
        for line in output.splitlines():
            match = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
            if match:
                name, kind, data = match.groups()
                values[name] = int(data, 16) if kind == "REG_DWORD" else data
        return values

    def subkeys(self, key):
        code, output = self.run("reg", "query", key, expect_success=False, quiet=True)
        prefix = key.split("\\", 1)[1].lower() + "\\"
        found = []
        for line in output.splitlines():
            _, _, rest = line.partition("\\")
            if rest.lower().startswith(prefix) and "\\" not in rest[len(prefix):]:
                found.append(rest[len(prefix):])
        return found

    def msiexec(self, *arguments):
        code, output = self.run("msiexec", *arguments, expect_success=False, timeout=600)
        if code != 0:
            raise Failure("msiexec %s: exit status %d" % (" ".join(arguments), code))

    def service_state(self):
        _, output = self.run("sc", "query", SERVICE, expect_success=False, quiet=True)
        match = re.search(r"STATE\s+:\s+\d+\s+(\w+)", output)
        return match.group(1) if match else None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NotYet(Exception):
    pass


def wait_for(what, condition, seconds=120):
    """Calls CONDITION until it returns instead of raising NotYet, for at most SECONDS; returns what
    it returned."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return condition()
        except NotYet as why:
            if time.monotonic() > deadline:
                raise Failure("%s: not within %d s (last: %s)" % (what, seconds, why))
        time.sleep(0.2)


def modbus_inputs(port):
    """The inputs of simulated board 3 read by pymodbus from the server on PORT."""
    from pymodbus.client import ModbusTcpClient

    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    try:
        if not client.connect():
            raise NotYet("no connection")
        answer = client.read_discrete_inputs(24, 8, slave=1)
        if answer.isError():
            raise NotYet(str(answer))
        return list(answer.bits[:8])
    finally:
        client.close()


def panel_board(port):
    """Board 3 as the HTTP API at PORT shows it, read by curl."""
    code, output = run(["curl", "-s", "--max-time", "10", "http://127.0.0.1:%d/api/boards/3" % port],
                       expect_success=False, quiet=True)
    if code != 0:
        raise NotYet("curl exit status %d" % code)
    return json.loads(output)


def configuration(text):
    """The options of a configuration file, as (name, value) pairs."""
    pairs = []
    for line in text.splitlines():
        if line.strip() and not line.startswith("#"):
            name, _, value = line.partition(" ")
            pairs.append((name, value))
    return pairs


def product_entries(wine):
    """The "Apps and features" entries named tobrelio, as {key: values}."""
    entries = {}
    for key in wine.subkeys(UNINSTALL):
        values = wine.registry(UNINSTALL + "\\" + key) or {}
        if values.get("DisplayName") == "tobrelio":
            entries[key] = values
    return entries


def check_serving(wine, modbus_port, http_port):
    def running():
        state = wine.service_state()
        if state != "RUNNING":
            raise NotYet(state)
        return state

    wait_for("the service running", running)
    inputs = wait_for("Modbus answer on 127.0.0.1:%d" % modbus_port, lambda: modbus_inputs(modbus_port))
    expect("board 3's inputs read by pymodbus", INPUTS_OF_3, inputs)
    board = wait_for("HTTP answer on 127.0.0.1:%d" % http_port, lambda: panel_board(http_port))
    expect("board 3 as curl reads it from the panel's API", (3, 0x81), (board.get("board"), board.get("inputs")))


def place_doubles(ctx, wine):
    """The test doubles beside the installed server (step_wine)."""
    folder = wine.path(INSTALL_DIR + "\\bin")
    os.makedirs(folder, exist_ok=True)
    for double in DOUBLES:
        shutil.copy2(os.path.join(ctx.build, "wine-bin", double), folder)


def server_processes(wine):
    """The Linux processes of the prefix's tobrelio-server.exe."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as comm, open("/proc/%s/environ" % pid, "rb") as environ:
                if comm.read().strip() == SERVICE and b"WINEPREFIX=%s\0" % wine.prefix.encode() in environ.read():
                    found.append(pid)
        except OSError:
            pass  # ended meanwhile
    return found


def stop_service(wine):
    """Stops the service and waits for its process to end. Wine's msiexec asks the service to stop
    and goes on without waiting: it then cannot remove the program of a process still ending."""
    wine.run("net", "stop", SERVICE, quiet=True)

    def ended():
        if server_processes(wine):
            raise NotYet("processes %s" % server_processes(wine))

    wait_for("the service's process ended", ended)


def remove_doubles(wine):
    for double in DOUBLES:
        os.remove(wine.path(INSTALL_DIR + "\\bin\\" + double))


def step_wine(ctx):
    wine = Wine(ctx.fresh("wineprefix"))
    # The service loads the test doubles beside it in place of Wine's SetupAPI and WinUSB (as
    # WINEDLLOVERRIDES does for the other Wine tests), and they simulate the boards of
    # TOBRELIO_SIM_BOARDS, which the service finds in its environment.
    overrides = r"HKCU\Software\Wine\AppDefaults\tobrelio-server.exe\DllOverrides"
    wine.start([(overrides, "setupapi", "native"), (overrides, "winusb", "native"),
                (SYSTEM_ENVIRONMENT, "TOBRELIO_SIM_BOARDS", BOARDS)])
    try:
        install_and_remove(ctx, wine)
        upgrade(ctx, wine)
    finally:
        wine.stop()


def install_and_remove(ctx, wine):
    with open(ctx.default_conf) as default:
        listeners = [value for name, value in configuration(default.read()) if name in ("listen", "http")]
    for listener in listeners:
        host, _, port = listener.rpartition(":")
        with socket.socket() as probe:
            # A service that cannot listen fails its start, and the installation is rolled back.
            if probe.connect_ex((host, int(port))) == 0:
                raise Failure("%s, where the default configuration listens, is taken by another program" % listener)
    place_doubles(ctx, wine)
    wine.msiexec("/i", ctx.msi, "/qn", "/l*v", os.path.join(ctx.work, "install.log"))

    # The files, where README says, with the archive's bytes; the default configuration file.
    with open(os.path.join(ctx.source, "sdk", "tests", "archive_files.txt")) as listing:
        archive = [line.strip() for line in listing if line.strip()]
    for path in archive:
        with open(wine.path(INSTALL_DIR + "\\" + path.replace("/", "\\")), "rb") as got, \
                open(os.path.join(ctx.stage, path), "rb") as want:
            check("%s\\%s as in the archive" % (INSTALL_DIR, path), got.read() == want.read())
    with open(wine.path(CONF)) as got, open(ctx.default_conf) as want:
        default = got.read()
        expect("%s is the default" % CONF, want.read(), default)
    options = dict(configuration(default))
    modbus_port, http_port = (int(options[name].rsplit(":", 1)[1]) for name in ("listen", "http"))

    # The service as "sc qc" would show it (Wine's sc has no qc; the service manager keeps its
    # configuration in the registry, where this reads it).
    service = wine.registry(r"HKLM\SYSTEM\CurrentControlSet\Services" + "\\" + SERVICE)
    check("the service is registered", service is not None)
    # Windows Installer writes the program's path in quotes; Wine 8's msi writes it bare.
    program = INSTALL_DIR + "\\bin\\tobrelio-server.exe"
    arguments = ' service run --config "%s"' % CONF
    image = service.get("ImagePath")
    expect("the service's command line", '"%s"%s' % (program, arguments),
           '"%s"%s' % (program, arguments) if image == program + arguments else image)
    expect("the service's account", ACCOUNT, service.get("ObjectName"))
    expect("the service's start", AUTO_START, service.get("Start"))
    expect("the service's type", OWN_PROCESS, service.get("Type"))
    check_serving(wine, modbus_port, http_port)

    # The event source, and the tool on PATH for a program started now.
    source = wine.registry(EVENT_SOURCE)
    expect("the event source", (INSTALL_DIR + "\\bin\\tobrelio-server.exe", 7),
           (source.get("EventMessageFile"), source.get("TypesSupported")))
    path = wine.registry(SYSTEM_ENVIRONMENT)["PATH"].split(";")
    expect("the bin folder on the system PATH, once", 1, path.count(INSTALL_DIR + "\\bin"))
    _, output = wine.run("cmd", "/c", "tobrelctl", "--version", quiet=True)
    expect("tobrelctl found on PATH by a new process", "tobrelctl %s.0" % VERSION, output.splitlines()[0])

    # "Apps and features".
    entries = product_entries(wine)
    expect("one entry in Apps and features", 1, len(entries))
    entry = next(iter(entries.values()))
    expect("its version, maker, README and folder",
           (VERSION, "tobrelio developers", INSTALL_DIR + "\\README.md", INSTALL_DIR + "\\"),
           (entry.get("DisplayVersion"), entry.get("Publisher"), entry.get("Readme"), entry.get("InstallLocation")))

    # Uninstall: nothing of the product is left but its ProgramData folder.
    remove_doubles(wine)
    stop_service(wine)
    wine.msiexec("/x", ctx.msi, "/qn", "/l*v", os.path.join(ctx.work, "uninstall.log"))
    check_removed(wine, default)


def check_removed(wine, conf_text):
    check("%s removed" % INSTALL_DIR, not os.path.exists(wine.path(INSTALL_DIR)))
    check("the service removed", wine.registry(r"HKLM\SYSTEM\CurrentControlSet\Services" + "\\" + SERVICE) is None)
    check("the event source removed", wine.registry(EVENT_SOURCE) is None)
    path = wine.registry(SYSTEM_ENVIRONMENT)["PATH"]
    check("the bin folder off the system PATH", "tobrelio" not in path.lower(), path)
    expect("no entry in Apps and features", {}, product_entries(wine))
    with open(wine.path(CONF)) as kept:
        expect("%s kept" % CONF, conf_text, kept.read())
    # The panel's token is kept beside the configuration file, which names no other.
    expect("only the configuration file and the panel's token left in their folder",
           ["tobrelio-server.conf", "tobrelio-server.token"], sorted(os.listdir(os.path.dirname(wine.path(CONF)))))


def upgrade(ctx, wine):
    """An MSI of a lower version, installed over an edited configuration file, then upgraded."""
    # The lower version's server is the program before it was signed: other bytes than the new one's.
    lower = os.path.join(ctx.work, "tobrelio-%s-x64.msi" % LOWER_VERSION)
    lower_stage = os.path.join(ctx.work, "stage-%s" % LOWER_VERSION)
    shutil.rmtree(lower_stage, ignore_errors=True)
    shutil.copytree(ctx.stage, lower_stage)
    old_server = os.path.join(ctx.build, "signing", "unsigned", "tobrelio_server", "tobrelio-server.exe")
    shutil.copy2(old_server, os.path.join(lower_stage, "bin", "tobrelio-server.exe"))
    source = os.path.join(ctx.source, "sdk", "msi")
    run([sys.executable, os.path.join(source, "make_msi.py"), "--wxs", os.path.join(source, "tobrelio.wxs"),
         "--conf", ctx.default_conf, "--stage", lower_stage, "--version", LOWER_VERSION, "--output", lower], quiet=True)
    modbus_port, http_port = free_port(), free_port()
    edited = "# edited\nlisten 127.0.0.1:%d\nhttp 127.0.0.1:%d\n" % (modbus_port, http_port)
    with open(wine.path(CONF), "w") as conf:
        conf.write(edited)

    place_doubles(ctx, wine)
    wine.msiexec("/i", lower, "/qn")
    expect("one entry, the lower version", [LOWER_VERSION], [e.get("DisplayVersion") for e in product_entries(wine).values()])
    with open(wine.path(CONF)) as kept:
        expect("the edited configuration file kept by an install", edited, kept.read())
    check_serving(wine, modbus_port, http_port)
    before = server_processes(wine)
    expect("one server process", 1, len(before))

    wine.msiexec("/i", ctx.msi, "/qn", "/l*v", os.path.join(ctx.work, "upgrade.log"))
    expect("one entry, the new version", [VERSION], [e.get("DisplayVersion") for e in product_entries(wine).values()])
    with open(wine.path(CONF)) as kept:
        expect("the edited configuration file kept by the upgrade", edited, kept.read())
    program = wine.path(INSTALL_DIR + "\\bin\\tobrelio-server.exe")
    with open(program, "rb") as got, open(os.path.join(ctx.stage, "bin", "tobrelio-server.exe"), "rb") as want:
        check("the new server installed", got.read() == want.read())
    check_serving(wine, modbus_port, http_port)
    # The service runs the new program: another process, which maps the installed file (a process
    # of the old one would map a file since replaced, "(deleted)").
    after = server_processes(wine)
    expect("one server process", 1, len(after))
    check("the service was started again", after != before)
    with open("/proc/%s/maps" % after[0]) as maps:
        mapped = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
    check("the service runs the installed program", os.path.realpath(program) in mapped, str(sorted(mapped)))

    remove_doubles(wine)
    stop_service(wine)
    wine.msiexec("/x", ctx.msi, "/qn")
    check_removed(wine, edited)


class Context:
    def __init__(self, args):
        self.build = os.path.abspath(args.build_dir)
        self.source = os.path.abspath(args.source_dir)
        self.msi = os.path.abspath(args.msi)
        self.stage = os.path.abspath(args.stage)
        self.work = os.path.abspath(args.work)
        self.default_conf = os.path.join(self.source, "sdk", "msi", "tobrelio-server.conf")

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--msi", required=True)
    parser.add_argument("--stage", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("step", choices=sorted(STEPS))
    args = parser.parse_args(argv)
    try:
        STEPS[args.step](Context(args))
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("FAIL: %s" % failure, flush=True)
        return 1
    print("PASS", flush=True)
    return 0


STEPS = {"tables": step_tables, "wine": step_wine}

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
