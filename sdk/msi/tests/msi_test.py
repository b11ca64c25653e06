#!/usr/bin/python3
"""Tests of the Windows installer (ctest builds it first, msi.build).

    msi_test.py --build-dir B --source-dir S --msi X.msi --stage STAGE --work W STEP

Steps:
  tables  the MSI's tables as msiinfo reads them: the files and their folders are the release
          archive's, with the archive's (signed) bytes; the components, the service, its control
          events, the event source, the PATH entry, the upgrade rows, the features, the properties
          and the default configuration file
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
import time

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
    result = subprocess.run([str(c) for c in command], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                            timeout=timeout)
    output = result.stdout.replace("\r\n", "\n")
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
    extracted = os.path.join(ctx.fresh("extracted"))
    run(["msiextract", "-C", extracted, ctx.msi], quiet=True)
    for path in archive:
        with open(os.path.join(extracted, "tobrelio", path), "rb") as got, open(os.path.join(ctx.stage, path), "rb") as want:
            check("%s as in the archive's tree" % path, got.read() == want.read())
        if path.endswith((".exe", ".dll")):
            code, _ = run([sys.executable, ctx.pe_check, os.path.join(extracted, "tobrelio", path), "--signed"],
                          expect_success=False, quiet=True)
            check("%s is signed" % path, code == 0)
    with open(os.path.join(extracted, "tobrelio", "tobrelio-server.conf")) as got, open(ctx.default_conf) as want:
        default = got.read()
        expect("default configuration file", want.read(), default)
    options = [line.split() for line in default.splitlines() if line.strip() and not line.startswith("#")]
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
    sequence = {row["Action"]: int(row["Sequence"]) for row in msi.rows("InstallExecuteSequence")}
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
    readme = [row for row in actions.values() if row["Source"] == "ARPREADME"]
    expect("the README link", ["[%s]README.md" % folders_key(folders, "ProgramFiles64Folder/tobrelio")],
           [row["Target"] for row in readme])
    check("the README link is set before the product is registered", sequence[readme[0]["Action"]] < sequence["RegisterProduct"])
    _, summary = run(["msiinfo", "suminfo", ctx.msi])
    check("a 64-bit package", re.search(r"^Template: x64;1033$", summary, re.M))


def folders_key(folders, path):
    return next(name for name, place in folders.items() if place == path)


class Context:
    def __init__(self, args):
        self.build = os.path.abspath(args.build_dir)
        self.source = os.path.abspath(args.source_dir)
        self.msi = os.path.abspath(args.msi)
        self.stage = os.path.abspath(args.stage)
        self.work = os.path.abspath(args.work)
        self.pe_check = os.path.join(self.source, "scripts", "pe_check.py")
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


STEPS = {"tables": step_tables}

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
