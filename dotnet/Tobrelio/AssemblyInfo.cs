using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.Versioning;

[assembly: AssemblyTitle("Tobrelio.Net")]
[assembly: AssemblyDescription("USB digital input/output boards from .NET: a binding of tobrelio.dll")]
[assembly: AssemblyProduct("tobrelio")]
[assembly: AssemblyCompany("tobrelio developers")]
[assembly: AssemblyCopyright("Copyright (c) tobrelio developers. MIT licence.")]
[assembly: AssemblyVersion("5.0.0.0")]
[assembly: AssemblyFileVersion("5.0.0.0")]
[assembly: AssemblyInformationalVersion("5.0.0")]
[assembly: InternalsVisibleTo("Tobrelio.Tests")]
[assembly: TargetFramework(".NETFramework,Version=v4.6.2", FrameworkDisplayName = ".NET Framework 4.6.2")]
