// drive_board: open a board, switch an output on, read the inputs, set and
// read the edge detection, switch the outputs off again and close the board.
//
//   drive_board.exe [board number, default 3]
using System;
using Tobrelio;

internal static class DriveBoard
{
    private static int Main(string[] args)
    {
        int number = 3;
        if (args.Length > 1 || (args.Length == 1 && !int.TryParse(args[0], out number)))
        {
            Console.Error.WriteLine("usage: drive_board.exe [board number, 0 to 15]");
            return 2;
        }
        Console.WriteLine("board {0}", number);
        try
        {
            bool ok;
            using (var board = new Board(number))  // closes the board however the block ends
            {
                Console.WriteLine("open");
                byte inputs = 0, edges = 0;
                ok = Step("write 0x01: output 0 on", () => board.Write(0x01))
                     && Step("read the inputs", () => inputs = board.Read());
                if (ok) Console.WriteLine("  inputs 0x{0:X2} (bit n is input line n)", inputs);
                ok = ok && Step("edge detection on lines 0 to 3 (0x0F, 0x01)", () => board.SetEdgeDetection(0x0F, 0x01))
                     && Step("read the edge detection state", () => edges = board.EdgeState());
                if (ok) Console.WriteLine("  edge state 0x{0:X2}", edges);

                // Whatever happened above, leave every output off before letting go.
                ok = Step("write 0x00: every output off", () => board.Write(0x00)) && ok;
            }
            Console.WriteLine("closed");
            return ok ? 0 : 1;
        }
        catch (ArgumentOutOfRangeException)
        {
            Console.Error.WriteLine("drive_board: {0} is no board number (0 to 15)", number);
            return 2;
        }
        catch (BoardException e)
        {
            // The message names the board: "board 3: no attached board reports this number".
            Console.Error.WriteLine("drive_board: cannot open {0} ({1})", e.Message, e.Status);
            return 1;
        }
    }

    // Runs one step; a failure of the board is reported with its status, not thrown on.
    private static bool Step(string what, Action step)
    {
        try
        {
            step();
            Console.WriteLine("{0,-44} ok", what);
            return true;
        }
        catch (BoardException e)
        {
            Console.WriteLine("{0,-44} {1} ({2})", what, e.Message, e.Status);
            return false;
        }
    }
}
