using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Threading;
using NUnit.Framework;
using Tobrelio.Simulation;

namespace Tobrelio.Tests
{
    /// <summary>The binding against the simulated library, driven through its control interface.</summary>
    [TestFixture]
    public class BoardTests
    {
        [SetUp]
        public void NoBoards()
        {
            Simulator.Reset();
        }

        [Test]
        public void ValuesArriveExactly()
        {
            Simulator.AddBoard(5);
            SimBoard simulated = Simulator.AddBoard(3);
            using (var board = new Board(3))
            {
                Assert.AreEqual(3, board.Number);
                Assert.IsTrue(board.IsOpen);
                foreach (byte value in new byte[] { 0x00, 0x01, 0x80, 0xA5, 0x5A, 0xFE, 0xFF })
                {
                    byte other = (byte)~value;
                    board.Write(value);
                    Assert.AreEqual(value, simulated.GetOutputs(), "outputs");

                    simulated.SetInputs(value);
                    Assert.AreEqual(value, board.Read(), "inputs");

                    board.SetEdgeDetection(value, other);
                    Assert.AreEqual(new EdgeDetection(value, other), simulated.GetEdgeDetection(), "edge detection");

                    simulated.SetEdgeState(value);
                    Assert.AreEqual(value, board.EdgeState(), "edge state");
                }
            }
        }

        [Test]
        public void EveryBoardNumberOpens()
        {
            for (int number = 0; number <= 15; number++)
            {
                Simulator.AddBoard(number);
            }
            for (int number = 0; number <= 15; number++)
            {
                using (var board = new Board(number))
                {
                    Assert.AreEqual(number, board.Number);
                }
            }
        }

        // OpenFailed needs a board that answers its number and then cannot be
        // opened, which the control interface cannot arrange; its value and text
        // are checked against the header in DeclarationTests.
        [Test]
        public void OpenReportsNotFound()
        {
            var e = Assert.Throws<BoardException>(() => new Board(3));
            Assert.AreEqual(BoardStatus.NotFound, e.Status);
            Assert.AreEqual("board 3: no attached board reports this number", e.Message);
            Simulator.AddBoard(4);
            AssertOpenFails(3, BoardStatus.NotFound);
            Simulator.AddBoard(3, SimBoardOptions.Held);  // another program holds it: it cannot be asked
            AssertOpenFails(3, BoardStatus.NotFound);
        }

        [Test]
        public void OpenReportsTooManyInterfaces()
        {
            for (int i = 0; i < 17; i++)
            {
                Simulator.AddBoard(i % 16);
            }
            AssertOpenFails(3, BoardStatus.TooManyInterfaces);
        }

        [Test]
        public void OpenReportsAlreadyOpenAndTheFailedBoardClosesNothing()
        {
            SimBoard simulated = Simulator.AddBoard(3);
            using (var board = new Board(3))
            {
                AssertOpenFails(3, BoardStatus.AlreadyOpen);
                // The object whose constructor threw is garbage now; its finalizer
                // must leave the board that the first object holds alone.
                CollectGarbage();
                board.Write(0x42);
                Assert.AreEqual(0x42, simulated.GetOutputs());
            }
        }

        [Test]
        public void LineOperationsReportTransferFailedAndTheBoardStaysOpen()
        {
            SimBoard simulated = Simulator.AddBoard(3);
            var board = new Board(3);
            simulated.Unplug();
            foreach (var operation in LineOperations(board))
            {
                var e = Assert.Throws<BoardException>(() => operation());
                Assert.AreEqual(BoardStatus.TransferFailed, e.Status);
                Assert.AreEqual("board 3: sending the request to the board or receiving its reply failed", e.Message);
                Assert.AreEqual(3, e.BoardNumber);
            }
            Assert.IsTrue(board.IsOpen);
            board.Close();
            simulated.Replug();
            using (var again = new Board(3))
            {
                again.Write(0x11);
                Assert.AreEqual(0x11, simulated.GetOutputs());
            }
        }

        [Test]
        public void LineOperationsReportBadBoardWhenTheLibraryClosedTheBoard()
        {
            Simulator.AddBoard(3);
            using (var board = new Board(3))
            {
                // Closes every open board underneath the binding, which still takes
                // the board for open (Simulator.Reset would tell it).
                Assert.AreEqual(0, SimNativeMethods.TobrelSim_Reset());
                foreach (var operation in LineOperations(board))
                {
                    var e = Assert.Throws<BoardException>(() => operation());
                    Assert.AreEqual(BoardStatus.BadBoard, e.Status);
                }
            }
        }

        [Test]
        public void CloseAndDisposeCloseTheBoardOnceAndForAll()
        {
            Simulator.AddBoard(3);
            var closed = new Board(3);
            closed.Close();
            Assert.IsFalse(closed.IsOpen);
            closed.Close();
            closed.Dispose();

            var disposed = new Board(3);
            disposed.Dispose();
            Assert.IsFalse(disposed.IsOpen);
            disposed.Dispose();
            disposed.Close();

            using (var board = new Board(3))
            {
                // A second Close of an old object must not close the board it no longer owns.
                closed.Close();
                disposed.Dispose();
                Assert.IsTrue(board.IsOpen);
                board.Write(0x01);
            }
        }

        [Test]
        public void UsingClosesTheBoardEvenWhenTheBlockThrows()
        {
            Simulator.AddBoard(3);
            Board kept = null;
            Assert.Throws<InvalidOperationException>(() =>
            {
                using (var board = new Board(3))
                {
                    kept = board;
                    throw new InvalidOperationException();
                }
            });
            Assert.IsFalse(kept.IsOpen);
            using (new Board(3))
            {
            }
            using (var again = new Board(3))
            {
                Assert.IsTrue(again.IsOpen);
            }
        }

        [Test]
        public void EveryCallOnAClosedBoardThrowsObjectDisposed()
        {
            SimBoard simulated = Simulator.AddBoard(3);
            var board = new Board(3);
            board.Close();
            simulated.SetInputs(0x0F);
            foreach (var operation in LineOperations(board))
            {
                var e = Assert.Throws<BoardClosedException>(() => operation());
                Assert.IsInstanceOf<ObjectDisposedException>(e);
                StringAssert.Contains("board 3: the board is closed", e.Message);
                Assert.AreEqual(BoardStatus.BadBoard, e.Status);
                Assert.AreEqual(3, e.BoardNumber);
            }
            Assert.AreEqual(0, simulated.GetOutputs(), "a write on a closed board reached it");
            Assert.AreEqual(3, board.Number, "the number stays readable");
        }

        [Test]
        public void TheFinalizerClosesAForgottenBoard()
        {
            Simulator.AddBoard(3);
            OpenAndForget(3);
            Board none;
            BoardStatus status;
            // Still open: the object is only unreachable, not yet finalized.
            Assert.IsFalse(Board.TryOpen(3, out none, out status));
            Assert.AreEqual(BoardStatus.AlreadyOpen, status);

            CollectGarbage();
            using (var board = new Board(3))
            {
                Assert.IsTrue(board.IsOpen);
            }
        }

        // 0x10003 and -0xFFFD would become board 3 if they were cut to 16 bits unchecked.
        [TestCase(-1)]
        [TestCase(16)]
        [TestCase(0x10003)]
        [TestCase(-0xFFFD)]
        [TestCase(short.MaxValue)]
        [TestCase(int.MinValue)]
        [TestCase(int.MaxValue)]
        public void NumbersOutsideTheRangeAreRefusedBeforeAnyCall(int number)
        {
            Simulator.AddBoard(3);
            var e = Assert.Throws<BoardNumberException>(() => new Board(number));
            Assert.IsInstanceOf<ArgumentOutOfRangeException>(e);
            Assert.AreEqual(BoardStatus.BadBoard, e.Status);
            Assert.AreEqual(number, e.BoardNumber);
            Assert.AreEqual("number", e.ParamName);
            Assert.AreEqual(number, e.ActualValue);
            // The framework adds the parameter and the value on lines of their own.
            Assert.AreEqual("board " + number + ": " + BoardException.StatusText(BoardStatus.BadBoard),
                            e.Message.Split('\n')[0].TrimEnd('\r'));
            Board board;
            BoardStatus status;
            Assert.IsFalse(Board.TryOpen(number, out board, out status));
            Assert.IsNull(board);
            Assert.AreEqual(BoardStatus.BadBoard, status);

            // Had either call reached the library with the number cut to 16 bits,
            // board 3 would be open now.
            using (var three = new Board(3))
            {
                Assert.IsTrue(three.IsOpen);
            }
        }

        [Test]
        public void ToStringGivesTheNumberAndWhetherTheBoardIsOpen()
        {
            SimBoard simulated = Simulator.AddBoard(3);
            var closed = new Board(3);
            Assert.AreEqual("board 3 (open)", closed.ToString());
            closed.Close();
            Assert.AreEqual("board 3 (closed)", closed.ToString());

            var reset = new Board(3);
            Simulator.Reset();
            Assert.AreEqual("board 3 (closed)", reset.ToString(), "a reset closed it");
            GC.KeepAlive(simulated);
        }

        [Test]
        public void TryOpenSucceeds()
        {
            SimBoard simulated = Simulator.AddBoard(3);
            Board board;
            BoardStatus status;
            Assert.IsTrue(Board.TryOpen(3, out board, out status));
            Assert.AreEqual(BoardStatus.Ok, status);
            using (board)
            {
                Assert.AreEqual(3, board.Number);
                Assert.IsTrue(board.IsOpen);
                board.Write(0x81);
                Assert.AreEqual(0x81, simulated.GetOutputs());
            }
            Assert.IsTrue(Board.TryOpen(3, out board, out status), "Dispose closed the board");
            board.Dispose();
        }

        [Test]
        public void TryOpenFailsWithTheStatus()
        {
            Board board;
            BoardStatus status;
            Assert.IsFalse(Board.TryOpen(3, out board, out status));
            Assert.IsNull(board);
            Assert.AreEqual(BoardStatus.NotFound, status);

            Simulator.AddBoard(3);
            using (new Board(3))
            {
                Assert.IsFalse(Board.TryOpen(3, out board, out status));
                Assert.IsNull(board);
                Assert.AreEqual(BoardStatus.AlreadyOpen, status);
            }
        }

        [Test]
        public void BoardsOnOtherThreadsWorkSideBySide()
        {
            SimBoard simA = Simulator.AddBoard(1);
            SimBoard simB = Simulator.AddBoard(2);
            using (var a = new Board(1))
            using (var b = new Board(2))
            {
                var statuses = new BoardStatus[100];
                var threads = new[]
                {
                    new Thread(() => { for (int i = 0; i < 500; i++) a.Write((byte)i); }),
                    new Thread(() => { for (int i = 0; i < 500; i++) b.Write((byte)(255 - i)); }),
                    new Thread(() =>
                    {
                        for (int i = 0; i < 100; i++)
                        {
                            Board x;
                            Board.TryOpen(2, out x, out statuses[i]);
                        }
                    }),
                };
                foreach (var t in threads) t.Start();
                foreach (var t in threads) t.Join();
                Assert.AreEqual(unchecked((byte)499), simA.GetOutputs());
                Assert.AreEqual(unchecked((byte)(255 - 499)), simB.GetOutputs());
                CollectionAssert.AreEqual(Enumerable.Repeat(BoardStatus.AlreadyOpen, 100).ToArray(), statuses);
            }
        }

        // Boards in enumeration order: a number, ":held" or ":silent" for such a
        // board, ":unplugged" for one whose cable is pulled after it was opened.
        [TestCase("", "", "", TestName = "List: no board")]
        [TestCase("9 2 15 0 2", "", "0 2 9 15", TestName = "List: several, ascending, each once")]
        [TestCase("3 7", "3", "3 7", TestName = "List: an open board among them")]
        [TestCase("4:held 6:silent 8 3:held", "8", "8", TestName = "List: held and silent boards left out")]
        [TestCase("5:unplugged 6", "5", "5 6", TestName = "List: an open board whose cable was pulled")]
        [TestCase("15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0", "15", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", TestName = "List: all 16")]
        public void ListGivesTheNumbersOfOpenAndAnsweringBoards(string boards, string open, string expected)
        {
            var unplugged = new List<SimBoard>();
            foreach (string board in Numbers(boards))
            {
                string[] parts = board.Split(':');
                var options = parts.Length < 2 ? SimBoardOptions.None
                    : parts[1] == "held" ? SimBoardOptions.Held
                    : parts[1] == "silent" ? SimBoardOptions.Silent
                    : SimBoardOptions.None;
                SimBoard simulated = Simulator.AddBoard(int.Parse(parts[0]), options);
                if (parts.Length == 2 && parts[1] == "unplugged")
                {
                    unplugged.Add(simulated);
                }
            }
            var opened = Numbers(open).Select(n => new Board(int.Parse(n))).ToList();
            unplugged.ForEach(b => b.Unplug());
            try
            {
                CollectionAssert.AreEqual(Numbers(expected).Select(int.Parse).ToArray(), Board.List());
                // List left nothing open: every other board listed opens now.
                foreach (string number in Numbers(expected).Except(Numbers(open)))
                {
                    new Board(int.Parse(number)).Dispose();
                }
                Assert.IsTrue(opened.All(b => b.IsOpen));
            }
            finally
            {
                opened.ForEach(b => b.Dispose());
            }
        }

        [Test]
        public void ListReportsTooManyInterfacesAboutNoOneBoard()
        {
            for (int i = 0; i < 17; i++)
            {
                Simulator.AddBoard(i % 16);
            }
            var e = Assert.Throws<BoardException>(() => Board.List());
            Assert.AreEqual(BoardStatus.TooManyInterfaces, e.Status);
            Assert.AreEqual("more than 16 boards are attached", e.Message);
            Assert.IsNull(e.BoardNumber);
        }

        private static void AssertOpenFails(int number, BoardStatus expected)
        {
            var e = Assert.Throws<BoardException>(() => new Board(number));
            Assert.AreEqual(expected, e.Status);
            Assert.AreEqual(number, e.BoardNumber);
            Assert.AreEqual("board " + number + ": " + BoardException.StatusText(expected), e.Message);
        }

        private static string[] Numbers(string list)
        {
            return list.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries);
        }

        private static Action[] LineOperations(Board board)
        {
            return new Action[]
            {
                () => board.Write(0x01),
                () => board.Read(),
                () => board.SetEdgeDetection(0x0F, 0x01),
                () => board.EdgeState(),
            };
        }

        // On its own thread, so that no stack slot of the test keeps the object alive.
        private static void OpenAndForget(int number)
        {
            var thread = new Thread(() => new Board(number).Write(0x01));
            thread.Start();
            thread.Join();
        }

        private static void CollectGarbage()
        {
            for (int i = 0; i < 2; i++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }
    }
}
