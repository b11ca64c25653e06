using System;
using System.Collections.Generic;

namespace Tobrelio
{
    /// <summary>
    /// One open board. Opening happens in the constructor (or <see cref="TryOpen"/>);
    /// <see cref="Close"/> or <see cref="Dispose"/> closes the board, and the
    /// finalizer closes a board that the program forgot. Every call on a closed
    /// board throws <see cref="BoardClosedException"/> (an ObjectDisposedException
    /// with status BadBoard), whose message names the board ("board 3: the board is closed").
    /// </summary>
    /// <remarks>
    /// Calls on one Board are serialised by the Board; calls on different boards
    /// may run on different threads at the same time, except that opening a
    /// board and listing the boards wait until no other call is running.
    /// </remarks>
    public sealed class Board : IDisposable
    {
        private const int MinNumber = 0;
        private const int MaxNumber = 15;

        private readonly object sync = new object();
        private readonly short number;
        private volatile bool isOpen;

        /// <summary>Opens the board that reports <paramref name="number"/>.</summary>
        /// <exception cref="BoardNumberException"><paramref name="number"/> is outside 0 to 15; nothing was called.
        /// An ArgumentOutOfRangeException with ParamName "number" and status <see cref="BoardStatus.BadBoard"/>, whose
        /// message gives the board and the text of BadBoard ("board 16: the board number is outside 0 to 15, ..."), as the library would.</exception>
        /// <exception cref="BoardException">The library could not open the board; the message names it ("board 3: ...").</exception>
        public Board(int number)
        {
            CheckNumber(number);
            this.number = (short)number;
            BoardStatus status = CallGate.Open(this.number, this);
            if (status != BoardStatus.Ok)
            {
                GC.SuppressFinalize(this);
                throw new BoardException(number, status);
            }
        }

        private Board(short number)
        {
            this.number = number;
        }

        /// <summary>Closes the board if the program forgot to.</summary>
        ~Board()
        {
            Release();
        }

        /// <summary>The board number, 0 to 15.</summary>
        public int Number
        {
            get { return number; }
        }

        /// <summary>True until the board is closed (also by <see cref="Simulation.Simulator.Reset"/>).</summary>
        public bool IsOpen
        {
            // Not under sync, so that it answers at once while another thread waits for the board.
            get { return isOpen; }
        }

        /// <summary>
        /// Opens the board that reports <paramref name="number"/> without throwing:
        /// returns true with the open board, or false with a null board and the
        /// status that says why. A number outside 0 to 15 gives
        /// <see cref="BoardStatus.BadBoard"/> without calling the library.
        /// </summary>
        public static bool TryOpen(int number, out Board board, out BoardStatus status)
        {
            board = null;
            if (!IsBoardNumber(number))
            {
                status = BoardStatus.BadBoard;
                return false;
            }
            var opened = new Board((short)number);
            status = CallGate.Open(opened.number, opened);
            if (status != BoardStatus.Ok)
            {
                GC.SuppressFinalize(opened);
                return false;
            }
            board = opened;
            return true;
        }

        /// <summary>
        /// The numbers of the boards this program has open and of the attached
        /// boards that answer their number, in ascending order; empty when there
        /// are none. Opens nothing. A board that another program holds, or that
        /// does not answer, is not among them. Waits, as opening a board does,
        /// until no other call is running, and may take as long as an open that
        /// finds nothing.
        /// </summary>
        /// <exception cref="BoardException">The library could not list the boards
        /// (<see cref="BoardStatus.TooManyInterfaces"/> when more than 16 are attached).</exception>
        public static int[] List()
        {
            ushort boards = 0;
            var status = CallGate.Exclusive(() => (BoardStatus)CallGate.Calls.List(out boards));
            if (status != BoardStatus.Ok)
            {
                throw new BoardException(status);
            }
            var numbers = new List<int>();
            for (int bit = MinNumber; bit <= MaxNumber; bit++)
            {
                if ((boards & (1 << bit)) != 0)
                {
                    numbers.Add(bit);
                }
            }
            return numbers.ToArray();
        }

        /// <summary>Sets the 8 output lines: bit n of <paramref name="outputs"/> for line n.</summary>
        /// <exception cref="BoardException">The library reported a failure; the board stays open.</exception>
        /// <exception cref="BoardClosedException">The board is closed (an ObjectDisposedException).</exception>
        public void Write(byte outputs)
        {
            lock (sync)
            {
                Call(() => CallGate.Calls.Write(number, outputs));
            }
        }

        /// <summary>Reads the 8 input lines: bit n for line n.</summary>
        /// <exception cref="BoardException">The library reported a failure; the board stays open.</exception>
        /// <exception cref="BoardClosedException">The board is closed (an ObjectDisposedException).</exception>
        public byte Read()
        {
            lock (sync)
            {
                byte inputs = 0;
                Call(() => CallGate.Calls.Read(number, out inputs));
                return inputs;
            }
        }

        /// <summary>
        /// Sets the edge detection: bit n of <paramref name="mask"/> selects line n;
        /// <paramref name="param"/> goes to the board unchanged.
        /// </summary>
        /// <exception cref="BoardException">The library reported a failure; the board stays open.</exception>
        /// <exception cref="BoardClosedException">The board is closed (an ObjectDisposedException).</exception>
        public void SetEdgeDetection(byte mask, byte param)
        {
            lock (sync)
            {
                Call(() => CallGate.Calls.EdgeSet(number, mask, param));
            }
        }

        /// <summary>Reads the edge detection state: bit n for line n.</summary>
        /// <exception cref="BoardException">The library reported a failure; the board stays open.</exception>
        /// <exception cref="BoardClosedException">The board is closed (an ObjectDisposedException).</exception>
        public byte EdgeState()
        {
            lock (sync)
            {
                byte edgeState = 0;
                Call(() => CallGate.Calls.EdgeRead(number, out edgeState));
                return edgeState;
            }
        }

        /// <summary>Closes the board. Closing a closed board does nothing.</summary>
        public void Close()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        /// <summary>Closes the board, as <see cref="Close"/> does.</summary>
        public void Dispose()
        {
            Close();
        }

        private void Release()
        {
            // A line operation still running on another thread holds sync, so
            // the board is closed only once it has finished.
            lock (sync)
            {
                CallGate.Shared(() =>
                {
                    if (!isOpen)
                    {
                        return;
                    }
                    isOpen = false;
                    CallGate.Released(number, this);
                    CallGate.Calls.Close(number);
                });
            }
        }

        /// <summary>"board 3 (open)", or "board 3 (closed)" once closed.</summary>
        public override string ToString()
        {
            return "board " + number + (isOpen ? " (open)" : " (closed)");
        }

        /// <summary>The library opened the board for this object; called by <see cref="CallGate.Open"/>.</summary>
        internal void MarkOpen()
        {
            isOpen = true;
        }

        /// <summary>The library closed the board (a reset of the simulated boards); called by <see cref="CallGate.ForgetAll"/>.</summary>
        internal void MarkClosed()
        {
            isOpen = false;
        }

        // One line operation, the caller holding sync. Whether the board is open
        // is asked inside the gate: a reset of the simulated boards may close it
        // while this call waits there.
        private void Call(Func<ushort> operation)
        {
            var status = (BoardStatus)CallGate.Shared(() =>
            {
                ThrowIfClosed();
                return operation();
            });
            if (status != BoardStatus.Ok)
            {
                throw new BoardException(number, status);
            }
        }

        private void ThrowIfClosed()
        {
            if (!isOpen)
            {
                throw new BoardClosedException(number);
            }
        }

        private static bool IsBoardNumber(int number)
        {
            return number >= MinNumber && number <= MaxNumber;
        }

        private static void CheckNumber(int number)
        {
            if (!IsBoardNumber(number))
            {
                throw new BoardNumberException(number);
            }
        }
    }
}
