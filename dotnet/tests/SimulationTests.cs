using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using NUnit.Framework;
using Tobrelio.Simulation;

namespace Tobrelio.Tests
{
    /// <summary>Tobrelio.Simulation: the control interface of the simulated library.</summary>
    [TestFixture]
    public class SimulationTests
    {
        [SetUp]
        public void NoBoards()
        {
            Simulator.Reset();
        }

        [Test]
        public void IdsCountFromZeroAndStartAgainAfterReset()
        {
            var added = new[] { Simulator.AddBoard(7), Simulator.AddBoard(7), Simulator.AddBoard(0) };
            CollectionAssert.AreEqual(new[] { 0, 1, 2 }, Array.ConvertAll(added, b => b.Id));
            Assert.AreEqual(added[1], Simulator.GetBoard(1));
            Assert.AreNotEqual(added[0], added[1]);

            // A new board starts with every line off and no edge detection.
            Assert.AreEqual(0, added[2].GetOutputs());
            Assert.AreEqual(new EdgeDetection(0, 0), added[2].GetEdgeDetection());

            Simulator.Reset();
            Assert.AreEqual(0, Simulator.AddBoard(5).Id);
            var e = Assert.Throws<SimException>(() => Simulator.GetBoard(1));
            Assert.AreEqual(SimStatus.UnknownBoard, e.Status);
        }

        private static IEnumerable<TestCaseData> Refusals()
        {
            Func<SimBoard> none = () => null;
            yield return new TestCaseData(none, (Action<SimBoard>)(b => Simulator.AddBoard(16)), SimStatus.BadNumber,
                                          "the board number is outside 0 to 15").SetName("AddBoard 16");
            yield return new TestCaseData(none, (Action<SimBoard>)(b => Simulator.AddBoard(-1)), SimStatus.BadNumber,
                                          "the board number is outside 0 to 15").SetName("AddBoard -1");
            yield return new TestCaseData(none, (Action<SimBoard>)(b => Simulator.AddBoard(3, (SimBoardOptions)0x4)),
                                          SimStatus.BadArgument, "an argument of the control function is not valid")
                .SetName("AddBoard with an unknown option");
            yield return new TestCaseData(none, (Action<SimBoard>)(b => Simulator.GetBoard(0)), SimStatus.UnknownBoard,
                                          "no simulated board has this id").SetName("GetBoard of no board");
            Func<SimBoard> twenty = () =>
            {
                for (int i = 0; i < 20; i++)
                {
                    Simulator.AddBoard(i % 16);
                }
                return null;
            };
            yield return new TestCaseData(twenty, (Action<SimBoard>)(b => Simulator.AddBoard(3)), SimStatus.TooManyBoards,
                                          "20 simulated board interfaces exist already").SetName("AddBoard of a 21st board");
            Func<SimBoard> gone = () =>
            {
                var board = Simulator.AddBoard(3);
                Simulator.Reset();
                return board;
            };
            foreach (var call in new Dictionary<string, Action<SimBoard>>
            {
                { "SetInputs", b => b.SetInputs(1) },
                { "GetOutputs", b => b.GetOutputs() },
                { "GetEdgeDetection", b => b.GetEdgeDetection() },
                { "SetEdgeState", b => b.SetEdgeState(1) },
                { "Unplug", b => b.Unplug() },
                { "Replug", b => b.Replug() },
            })
            {
                yield return new TestCaseData(gone, call.Value, SimStatus.UnknownBoard, "no simulated board has this id")
                    .SetName(call.Key + " of a board removed by Reset");
            }
            const string wrongState = "the board is not in the state this needs (unplug of an unplugged board, replug of a plugged one)";
            Func<SimBoard> plugged = () => Simulator.AddBoard(3);
            Func<SimBoard> unplugged = () =>
            {
                var board = Simulator.AddBoard(3);
                board.Unplug();
                return board;
            };
            yield return new TestCaseData(plugged, (Action<SimBoard>)(b => b.Replug()), SimStatus.WrongState, wrongState)
                .SetName("Replug of a plugged board");
            yield return new TestCaseData(unplugged, (Action<SimBoard>)(b => b.Unplug()), SimStatus.WrongState, wrongState)
                .SetName("Unplug of an unplugged board");
        }

        [TestCaseSource("Refusals")]
        public void RefusedCallsThrowAndChangeNothing(Func<SimBoard> arrange, Action<SimBoard> call, SimStatus status, string message)
        {
            SimBoard board = arrange();
            int boardsBefore = CountBoards();
            var e = Assert.Throws<SimException>(() => call(board));
            Assert.AreEqual(status, e.Status);
            Assert.AreEqual(message, e.Message);
            Assert.AreEqual(boardsBefore, CountBoards(), "a refused call added or removed a board");
        }

        [Test]
        public void SilentAndHeldBoardsCannotBeOpened()
        {
            Simulator.AddBoard(3, SimBoardOptions.Silent);
            Simulator.AddBoard(4, SimBoardOptions.Held);
            Simulator.AddBoard(5, SimBoardOptions.Silent | SimBoardOptions.Held);
            foreach (int number in new[] { 3, 4, 5 })
            {
                var e = Assert.Throws<BoardException>(() => new Board(number));
                Assert.AreEqual(BoardStatus.NotFound, e.Status, "board " + number);
            }
            // A board that answers behind a silent one with the same number is found.
            SimBoard answering = Simulator.AddBoard(3);
            using (var board = new Board(3))
            {
                board.Write(0x3C);
            }
            Assert.AreEqual(0x3C, answering.GetOutputs());
        }

        [Test]
        public void ResetClosesTheBoardObjects()
        {
            Simulator.AddBoard(3);
            Simulator.AddBoard(4);
            var stale = new Board(3);
            var kept = new Board(4);
            kept.Close();
            Simulator.Reset();
            Assert.IsFalse(stale.IsOpen);
            var e = Assert.Throws<BoardClosedException>(() => stale.Write(0x01));
            StringAssert.Contains("board 3: the board is closed", e.Message);

            // A board opened later under the same number is the new object's: the
            // stale object, closed or finalized, must not close it.
            SimBoard simulated = Simulator.AddBoard(3);
            using (var board = new Board(3))
            {
                stale.Dispose();
                stale = null;
                GC.Collect();
                GC.WaitForPendingFinalizers();
                board.Write(0x5A);
                Assert.AreEqual(0x5A, simulated.GetOutputs());
            }
        }

        [Test]
        public void ResetClosesAForgottenBoardBeforeItsFinalizerRuns()
        {
            Simulator.AddBoard(3);
            OpenAndForget(3);
            Simulator.Reset();
            SimBoard simulated = Simulator.AddBoard(3);
            using (var board = new Board(3))
            {
                // The forgotten object's finalizer runs now: it must know that
                // Reset closed its board, or it would close this one.
                GC.Collect();
                GC.WaitForPendingFinalizers();
                board.Write(0x99);
                Assert.AreEqual(0x99, simulated.GetOutputs());
            }
        }

        [Test]
        public void StatusValuesAndOptionsAreTheHeaders()
        {
            var header = CHeader.Load("tobrelio_sim.h");
            var constants = header.EnumConstants("SimStatus_");
            CollectionAssert.AreEquivalent(
                Enum.GetNames(typeof(SimStatus)),
                new List<string>(constants.Keys).ConvertAll(k => k.Substring("SimStatus_".Length)));
            foreach (var constant in constants)
            {
                Assert.AreEqual(constant.Value, (int)Enum.Parse(typeof(SimStatus), constant.Key.Substring("SimStatus_".Length)), constant.Key);
            }
            var flags = header.UnsignedDefines("TOBRELSIM_");
            Assert.AreEqual(2, flags.Count, string.Join(", ", flags.Keys));
            Assert.AreEqual(flags["TOBRELSIM_SILENT"], (uint)SimBoardOptions.Silent);
            Assert.AreEqual(flags["TOBRELSIM_HELD"], (uint)SimBoardOptions.Held);
        }

        [Test]
        public void ALibraryWithoutTheControlFunctionsIsNamedAsTheFault()
        {
            // The real tobrelio.dll lacks every TobrelSim_ export; a function the
            // simulated library lacks shows what a call then meets.
            var e = Assert.Throws<InvalidOperationException>(() => Simulator.Call(Absent.TobrelSim_Absent));
            StringAssert.StartsWith("Tobrelio.Simulation needs the simulated tobrelio library", e.Message);
            Assert.IsInstanceOf<EntryPointNotFoundException>(e.InnerException);
        }

        // Boards that exist now: ids are given in order and stay a board's, so
        // the first id that is unknown ends the count.
        private static int CountBoards()
        {
            int count = 0;
            while (true)
            {
                try
                {
                    Simulator.GetBoard(count);
                }
                catch (SimException)
                {
                    return count;
                }
                count++;
            }
        }

        // On its own thread, so that no stack slot of the test keeps the object alive.
        private static void OpenAndForget(int number)
        {
            var thread = new System.Threading.Thread(() => new Board(number).Write(0x01));
            thread.Start();
            thread.Join();
        }
    }

    internal static class Absent
    {
        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int TobrelSim_Absent();
    }
}
